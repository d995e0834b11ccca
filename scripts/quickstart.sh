#!/usr/bin/env bash
# The two commands of the README.
#   quickstart.sh example   install, build, run the built-in example
#   quickstart.sh test      install, build, run every test
# The test command proves the code in four builds, each in a folder of its
# own beside the first: x86_64 (BUILD_DIR), 32-bit x86 (-i386), AddressSanitizer
# with UndefinedBehaviorSanitizer (-asan), and the fuzz targets (-fuzz).
# CONFIGS picks some of them ("x86_64 i386 asan fuzz" by default).
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
mode="${1:-}"
build="${BUILD_DIR:-$here/build}"
jobs="$(nproc)"
configs="${CONFIGS:-x86_64 i386 asan fuzz}"

case "$mode" in
    example|test) ;;
    *) echo "usage: $0 example|test" >&2; exit 2 ;;
esac

"$here/scripts/setup.sh"

# configure DIR [CMAKE ARGS...]
configure() {
    local dir="$1"
    shift
    cmake -S "$here" -B "$dir" -G Ninja \
        -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
        -DWARNINGS_AS_ERRORS=ON ${CMAKE_EXTRA_ARGS:-} "$@"
}

# run_tests DIR [CTEST ARGS...]
run_tests() {
    local dir="$1"
    shift
    (cd "$dir" && ctest --output-on-failure --parallel "$jobs" --timeout 600 "$@" ${CTEST_EXTRA_ARGS:-})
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
        x86_64)
            configure "$build"
            cmake --build "$build" --parallel "$jobs"
            run_tests "$build"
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
            configure "$build-asan" -DSANITIZE=address,undefined
            cmake --build "$build-asan" --parallel "$jobs"
            run_tests "$build-asan"
            ;;
        fuzz)
            CC=clang CXX=clang++ configure "$build-fuzz" -DFUZZ=ON
            cmake --build "$build-fuzz" --parallel "$jobs" --target fuzz_targets
            run_tests "$build-fuzz" -L fuzz
            ;;
        *)
            echo "unknown configuration $config" >&2
            exit 2
            ;;
    esac
done
