#!/usr/bin/env bash
# The two commands of the README.
#   quickstart.sh example   install, build, run the built-in example
#   quickstart.sh test      install, build, run every test
# The test command checks the formatting and proves the code in three builds,
# each in a folder of its own beside the first: x86_64 (BUILD_DIR, whose unit
# tests run a second time without the outside tools), 32-bit x86 (-i386), and
# clang's AddressSanitizer with UndefinedBehaviorSanitizer (-asan), which also
# makes and runs the fuzz targets. CONFIGS picks some of them
# ("format x86_64 asan i386" by default; "fuzz" is a name of asan). The
# next stage builds while the tests of the one before run: the sanitizer
# stage, whose tests take longest, comes before the 32-bit one, so that its
# tests run while the 32-bit build is made, not after it. The first failure
# stops the command and names its stage. The tests that
# boot the test guest (label "kernel") judge what the code writes, not how
# it was built: they run in the x86_64 stage only.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
mode="${1:-}"
build="${BUILD_DIR:-$here/build}"
jobs="$(nproc)"
# The fuzz targets were once a build of their own: "fuzz" names the asan one.
configs=""
for config in ${CONFIGS:-format x86_64 asan i386}; do
    [ "$config" != fuzz ] || config=asan
    case " $configs " in
        *" $config "*) ;;
        *) configs="${configs:+$configs }$config" ;;
    esac
done

case "$mode" in
    example|test) "$here/scripts/setup.sh" ;;
    __builds) ;;
    *) echo "usage: $0 example|test" >&2; exit 2 ;;
esac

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
# An image a check fails on (a kernel mount of it refused) is kept in
# DIR/kept-images for a look after the run. A stage without test times of
# its own (a clean clone) starts from those of the x86_64 run, which CTest
# keeps in its cost file: the longest tests start first, instead of one
# of them starting last and holding up the end of the stage.
run_tests() {
    local dir="$1"
    shift
    local costs=Testing/Temporary/CTestCostData.txt
    if [ "$dir" != "$build" ] && [ ! -e "$dir/$costs" ] && [ -e "$build/$costs" ]; then
        mkdir -p "$dir/Testing/Temporary"
        cp "$build/$costs" "$dir/$costs"
    fi
    (cd "$dir" && TESTKIT_KEEP_IMAGES="${TESTKIT_KEEP_IMAGES:-$dir/kept-images}" ctest --output-on-failure --parallel "$jobs" --timeout 600 "$@" ${CTEST_EXTRA_ARGS:-})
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
        # type -P: the program file, also for names the shell has built in
        # (command -v prints only the name of those).
        if p="$(type -P "$tool")"; then ln -s "$p" "$unit_path/$tool"; fi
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

# The folder and the configure arguments of each build.
stage_dir() {
    case "$1" in
        x86_64) echo "$build" ;;
        *) echo "$build-$1" ;;
    esac
}

# build_stage STAGE: configures and builds one stage into its folder.
build_stage() {
    local dir
    dir="$(stage_dir "$1")"
    case "$1" in
        x86_64)
            configure "$dir" || return
            cmake --build "$dir" --parallel "$jobs" || return
            # No file includes a header of a library its target does not link.
            "$here/scripts/check_includes.py" "$dir" || return
            ;;
        i386)
            configure "$dir" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchains/i386.cmake" \
                -DBUILD_BENCHMARKS=OFF || return
            cmake --build "$dir" --parallel "$jobs" || return
            ;;
        asan)
            # -O1 without full debug information: the usual sanitizer build,
            # much quicker to compile than the release one. The libraries
            # carry libFuzzer's coverage, so that one build makes both the
            # tests and the fuzz targets. clang warns of things GCC does not
            # (unused private fields, hidden overloads); the GCC builds above
            # hold warnings as errors, this one looks for faults at run time.
            CC=clang CXX=clang++ configure "$dir" -DFUZZ=ON -DWARNINGS_AS_ERRORS=OFF \
                -DCMAKE_BUILD_TYPE=Debug -DBUILD_BENCHMARKS=OFF \
                -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" || return
            cmake --build "$dir" --parallel "$jobs" || return
            ;;
    esac
}

# test_stage STAGE: runs the tests of one built stage, then counts the test
# kit's temporary folders ("tessar-test-*" in TMPDIR or /tmp) and names the
# mounts its cases left behind. (Their size is not sampled while the tests
# run: a walk of a folder that holds a case's FUSE mount kept that mount
# busy when the case unmounted it.)
tmp_bound_mib=5120
test_stage() {
    local rc=0
    local tmp="${TMPDIR:-/tmp}"
    # Folders there before the stage (another run's) are not counted.
    local before
    before="$(stage_dir "$1")/test-tmp.before"
    find "$tmp" -maxdepth 1 -name 'tessar-test-*' 2>/dev/null | sort >"$before"
    # The bound the README states: a stage's cases hold at most this much
    # there at once.
    local free_mib
    free_mib="$(df -Pm "$tmp" 2>/dev/null | awk 'NR == 2 {print $4}')"
    if [ -n "$free_mib" ] && [ "$free_mib" -lt "$tmp_bound_mib" ]; then
        echo "== $1: $tmp has $free_mib MiB free; the tests may need $tmp_bound_mib MiB there" \
            "(a case short of room fails, saying so)"
    fi
    test_stage_run "$1" || rc=$?
    local left
    left="$(find "$tmp" -maxdepth 1 -name 'tessar-test-*' 2>/dev/null | sort |
        comm -13 "$before" - | grep -c . || true)"
    if [ "$left" -gt 0 ]; then
        echo "== $1: the tests left $left temporary folders"
    fi
    local mounts
    mounts="$(awk -v t="$tmp/tessar-test-" 'index($2, t) == 1 {print $2}' /proc/mounts |
        grep -v -F -f "$before" | sort -r || true)"
    if [ -n "$mounts" ]; then
        echo "== $1: the tests left mounts:"
        printf '   %s\n' $mounts
    fi
    return "$rc"
}

test_stage_run() {
    local dir
    dir="$(stage_dir "$1")"
    case "$1" in
        x86_64)
            run_tests "$dir" || return
            run_unit_tests_without_tools "$dir" || return
            ;;
        i386)
            # Every test binary must be a 32-bit program.
            if find "$dir" -name '*_tests' -type f -executable -exec file -L {} + | grep -v 'ELF 32-bit'; then
                echo "the i386 build made programs that are not 32-bit" >&2
                return 1
            fi
            run_tests "$dir" -LE kernel || return
            ;;
        # The tests and the fuzz targets' bounded runs (label "fuzz").
        asan) run_tests "$dir" -LE kernel ;;
    esac
}

# Internal: the chain of builds, one after the other, each into its own log;
# a stage's ".done" file holds its status once its build has ended.
if [ "$mode" = __builds ]; then
    shift
    status_dir="$1"
    shift
    for stage in "$@"; do
        start=$SECONDS
        rc=0
        build_stage "$stage" >"$status_dir/$stage.log" 2>&1 || rc=$?
        echo "$rc $((SECONDS - start))" >"$status_dir/$stage.done"
        [ "$rc" -eq 0 ] || exit "$rc"
    done
    exit 0
fi

for config in $configs; do
    case "$config" in
        format|x86_64|i386|asan) ;;
        *)
            echo "unknown configuration $config" >&2
            exit 2
            ;;
    esac
done

# The builds run one after the other in the background while the tests of
# the stage before run: those wait mostly on loop devices and disk images.
# Test runs never overlap (they share loop devices, mounts and the machine's
# SMB name socket). Each stage's build output is shown in one piece once the
# build has ended; it stays in the stage folder's "build.log".
status_dir="$(mktemp -d)"
builds=()
for config in $configs; do
    [ "$config" = format ] || builds+=("$config")
done
builder=""
stop_builds() {
    if [ -n "$builder" ]; then
        kill -TERM -- "-$builder" 2>/dev/null || true
        wait "$builder" 2>/dev/null || true
    fi
    rm -rf "$status_dir"
}
trap stop_builds EXIT

fail() {
    echo "== FAILED: $1" >&2
    exit 1
}

times=()
for config in $configs; do
    echo "== $config"
    if [ "$config" = format ]; then
        "$here/scripts/check_format.sh" || fail "format"
        continue
    fi
    if [ -z "$builder" ] && [ ${#builds[@]} -gt 0 ]; then
        # A process group of its own, so that a failure stops its compilers;
        # a lower priority, so that the tests beside it keep their pace.
        setsid nice -n 10 "$0" __builds "$status_dir" "${builds[@]}" &
        builder=$!
    fi
    while [ ! -e "$status_dir/$config.done" ]; do
        if ! kill -0 "$builder" 2>/dev/null && [ ! -e "$status_dir/$config.done" ]; then
            fail "$config build (stopped)"
        fi
        sleep 2
    done
    read -r rc build_seconds <"$status_dir/$config.done"
    dir="$(stage_dir "$config")"
    cat "$status_dir/$config.log"
    cp "$status_dir/$config.log" "$dir/build.log" 2>/dev/null || true
    [ "$rc" -eq 0 ] || fail "$config build"
    echo "== $config: built in ${build_seconds} s, testing"
    start=$SECONDS
    test_stage "$config" || fail "$config tests"
    times+=("$config: build ${build_seconds} s, tests $((SECONDS - start)) s")
done
echo "== all stages passed"
for t in "${times[@]}"; do echo "   $t"; done
