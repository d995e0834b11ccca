#!/usr/bin/env bash
# The two commands of the README.
#   quickstart.sh example   install, build, run the built-in example
#   quickstart.sh test      install, build, run every test
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
mode="${1:-}"
build="${BUILD_DIR:-$here/build}"
jobs="$(nproc)"

case "$mode" in
    example|test) ;;
    *) echo "usage: $0 example|test" >&2; exit 2 ;;
esac

"$here/scripts/setup.sh"

cmake -S "$here" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
    -DWARNINGS_AS_ERRORS=ON ${CMAKE_EXTRA_ARGS:-}
cmake --build "$build" --parallel "$jobs"

if [ "$mode" = test ]; then
    cd "$build"
    ctest --output-on-failure --parallel "$jobs" --timeout 600 ${CTEST_EXTRA_ARGS:-}
else
    "$here/scripts/example.sh" "$build"
fi
