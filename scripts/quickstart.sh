#!/usr/bin/env bash
# The two commands of the README.
#   quickstart.sh example   install, build, run the built-in example
#   quickstart.sh test      install, build, run every test, then the unit
#                           tests again without the outside tools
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
    # The unit label again with the outside tools hidden: PATH holds only
    # links to the basic utilities, and a test that asks the test kit for a
    # missing tool fails instead of skipping. A test that needs an outside
    # tool but is not labelled "integration" fails here.
    unit_path="$build/unit-path"
    rm -rf "$unit_path"
    mkdir -p "$unit_path"
    for tool in sh bash cat chmod cp dd echo env false find head ln ls mkdir mkfifo \
                mktemp mv printf readlink rm rmdir sleep sort stat tail test touch tr true \
                uname wc; do
        if p="$(command -v "$tool")"; then ln -s "$p" "$unit_path/$tool"; fi
    done
    ctest_bin="$(command -v ctest)"
    PATH="$unit_path" TESTKIT_TOOLS_HIDDEN=1 "$ctest_bin" -L unit --output-on-failure \
        --parallel "$jobs" --timeout 600 ${CTEST_EXTRA_ARGS:-}
else
    "$here/scripts/example.sh" "$build"
fi
