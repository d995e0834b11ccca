#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what the project's
# .clang-format makes of it; clang-format names each place.
set -euo pipefail
cd "$(dirname "$0")/.."
count="$(git ls-files '*.cpp' '*.h' | wc -l)"
if ! git ls-files -z '*.cpp' '*.h' |
        xargs -0 -n 16 -P "$(nproc)" clang-format --dry-run --Werror; then
    echo "some files are not as .clang-format makes them: run clang-format -i on them" >&2
    exit 1
fi
echo "formatting: $count files as .clang-format makes them"
