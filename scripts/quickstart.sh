#!/usr/bin/env bash
# The two commands of the README.
#   quickstart.sh example   install, build, run the built-in example
#   quickstart.sh test      install, build, run every test
# The test command checks the formatting and proves the code in four builds,
# each in a folder of its own beside the first: x86_64 (BUILD_DIR, whose unit
# tests run a second time without the outside tools), 32-bit x86 (-i386),
# AddressSanitizer with UndefinedBehaviorSanitizer (-asan), and the fuzz
# targets (-fuzz). CONFIGS picks some of them ("format x86_64 i386 asan fuzz"
# by default).
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
mode="${1:-}"
build="${BUILD_DIR:-$here/build}"
jobs="$(nproc)"
configs="${CONFIGS:-format x86_64 i386 asan fuzz}"

case "$mode" in
    example|test) ;;
    *) echo "usage: $0 example|test" >&2; exit 2 ;;
esac

"$here/scripts/setup.sh"

# configure DIR [CMAKE ARGS...]
# The optimised builds keep line tables only (-g1): enough to place a fault,
# and a quarter quicker to compile than full debug information.
configure() {
    local dir="$1"
    shift
    cmake -S "$here" -B "$dir" -G Ninja \
        -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
        -DWARNINGS_AS_ERRORS=ON ${CMAKE_EXTRA_ARGS:-} "$@"
}

# run_tests DIR [CTEST ARGS...]
run_tests() {
    local dir="$1"
    shift
    (cd "$dir" && ctest --output-on-failure --parallel "$jobs" --timeout 600 "$@" ${CTEST_EXTRA_ARGS:-})
}

# The unit label again with the outside tools hidden: PATH holds only links
# to the basic utilities, and a test that asks the test kit for a missing
# tool fails instead of skipping. A test that needs an outside tool but is
# not labelled "integration" fails here.
run_unit_tests_without_tools() {
    local dir="$1"
    local unit_path="$dir/unit-path"
    rm -rf "$unit_path"
    mkdir -p "$unit_path"
    for tool in sh bash cat chmod cp dd echo env false find head ln ls mkdir mkfifo \
                mktemp mv printf readlink rm rmdir sleep sort stat tail test touch tr true \
                uname wc; do
        if p="$(command -v "$tool")"; then ln -s "$p" "$unit_path/$tool"; fi
    done
    local ctest_bin
    ctest_bin="$(command -v ctest)"
    (cd "$dir" && PATH="$unit_path" TESTKIT_TOOLS_HIDDEN=1 "$ctest_bin" -L unit \
        --output-on-failure --parallel "$jobs" --timeout 600 ${CTEST_EXTRA_ARGS:-})
}

if [ "$mode" = example ]; then
    configure "$build"
    cmake --build "$build" --parallel "$jobs"
    "$here/scripts/example.sh" "$build"
    exit 0
fi

for config in $configs; do
    echo "== $config"
    case "$config" in
        format)
            "$here/scripts/check_format.sh"
            ;;
        x86_64)
            configure "$build"
            cmake --build "$build" --parallel "$jobs"
            run_tests "$build"
            run_unit_tests_without_tools "$build"
            ;;
        i386)
            configure "$build-i386" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchains/i386.cmake"
            cmake --build "$build-i386" --parallel "$jobs"
            # Every test binary must be a 32-bit program.
            if find "$build-i386" -name '*_tests' -type f -executable -exec file -L {} + | grep -v 'ELF 32-bit'; then
                echo "the i386 build made programs that are not 32-bit" >&2
                exit 1
            fi
            run_tests "$build-i386"
            ;;
        asan)
            # -O1 without full debug information: the usual sanitizer build,
            # much quicker to compile than the release one.
            configure "$build-asan" -DSANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug \
                -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1"
            cmake --build "$build-asan" --parallel "$jobs"
            run_tests "$build-asan"
            ;;
        fuzz)
            # clang warns of things GCC does not (unused private fields,
            # hidden overloads); the GCC builds above hold warnings as
            # errors, this one looks for faults at run time.
            CC=clang CXX=clang++ configure "$build-fuzz" -DFUZZ=ON -DWARNINGS_AS_ERRORS=OFF
            cmake --build "$build-fuzz" --parallel "$jobs" --target fuzz_targets
            run_tests "$build-fuzz" -L fuzz
            ;;
        *)
            echo "unknown configuration $config" >&2
            exit 2
            ;;
    esac
done
