#!/usr/bin/env bash
# Runs each GUI and guest test binary whole, ROUNDS times over, while a second
# tree of the project is built again and again with every core beside it: a
# case that passes only on an idle machine fails here.
#
#   scripts/repeat_under_load.sh [ROUNDS]        (default 20)
#
# BUILD_DIR is the built tree whose binaries run (default build); LOAD_DIR the
# tree rebuilt for the load (default build-load, removed at the end); the
# load's compiler runs without ccache, so it really compiles. BINARIES may
# name the binaries to run (paths below BUILD_DIR) instead of the default
# set. Each binary runs in a process of its own per round, every case of it
# in one process, as in a whole run; rounds of different binaries run side
# by side. The log of every failed run is kept in BUILD_DIR/repeat-logs, and
# the script ends with a line per binary: passes, failures, and its first
# failed cases.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-20}"
build="${BUILD_DIR:-$here/build}"
load="${LOAD_DIR:-$here/build-load}"
logs="$build/repeat-logs"
jobs="$(nproc)"

default_binaries=(
    toolkit/toolkit_tests graphics/graphics_tests fox_supp/fox_supp_tests
    products/tessar/tessar_app_tests products/kestrel/kestrel_app_tests
    products/remora/remora_screen_tests
    products/imager/dagui/dagui_tests products/imager/pits/imager_pits_tests
    products/imager/logview/imager_logview_tests
    products/imager/file_browsers/imager_file_browsers_tests
    products/imager/bsource_browser/imager_bsource_browser_tests
    products/imager/standin/imager_standin_tests
    products/imager/standin/qemu/qemu_input_tests
    products/imager/wizards/imager_wizards_tests
    products/imager/wizards/add_disk/imager_add_disk_wizard_tests
    products/imager/wizards/backup/imager_backup_wizard_tests
    products/imager/wizards/check/imager_check_wizard_tests
    products/imager/wizards/clone/imager_clone_wizard_tests
    products/imager/wizards/hidden_zone/imager_hidden_zone_tests
    products/imager/wizards/restore/imager_restore_wizard_tests
    # The guest runner's binaries: cases that boot the test kernel or the
    # emulator's firmware.
    testkit/testkit_tests recovery/bootcode_tests backup/backup_tests
    resizer/resizer_processors_tests storage/filemove/filemove_tests
    file/filesys/fat/fat_tests
)
read -r -a binaries <<<"${BINARIES:-${default_binaries[*]}}"
for b in "${binaries[@]}"; do
    [ -x "$build/$b" ] || { echo "not built: $build/$b" >&2; exit 2; }
done

rm -rf "$logs"
mkdir -p "$logs"

# The load: the project built from nothing, over and over, with every core,
# in a session of its own so that the end of this script stops all of it.
setsid bash -c '
    while true; do
        rm -rf "$1"
        cmake -S "$2" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_CXX_COMPILER_LAUNCHER= -DCMAKE_C_COMPILER_LAUNCHER= >/dev/null
        CCACHE_DISABLE=1 cmake --build "$1" -j "$3" >/dev/null 2>&1 || true
    done' _ "$load" "$here" "$jobs" &
load_pid=$!
cleanup() {
    kill -- -"$load_pid" 2>/dev/null || true
    wait "$load_pid" 2>/dev/null || true
    rm -rf "$load"
}
trap cleanup EXIT

# run_rounds BINARY: ROUNDS whole runs, one after the other.
run_rounds() {
    local b="$1" name
    name="$(basename "$b")"
    local pass=0 fail=0
    for round in $(seq 1 "$rounds"); do
        if (cd "$(dirname "$build/$b")" && "$build/$b" --gtest_brief=1) \
            >"$logs/$name.$round.log" 2>&1; then
            pass=$((pass + 1))
            rm -f "$logs/$name.$round.log"
        else
            fail=$((fail + 1))
        fi
    done
    local failed=""
    if [ "$fail" -gt 0 ]; then
        failed="$(grep -h '^\[  FAILED  \] [A-Za-z]' "$logs/$name".*.log 2>/dev/null |
            sed 's/^\[  FAILED  \] //; s/ (.*//' | sort | uniq -c | sort -rn | head -5 |
            awk '{printf " %s x%s", $2, $1}')"
    fi
    echo "$name: $pass passed, $fail failed${failed:+ :$failed}" >"$logs/$name.summary"
}

export -f run_rounds
export build rounds logs
started=$(date +%s)
printf '%s\n' "${binaries[@]}" | xargs -P "$((jobs / 3 > 0 ? jobs / 3 : 1))" -I{} \
    bash -c 'run_rounds "$@"' _ {}
status=0
for b in "${binaries[@]}"; do
    s="$logs/$(basename "$b").summary"
    cat "$s"
    grep -q ', 0 failed' "$s" || status=1
done
echo "$rounds rounds of ${#binaries[@]} binaries under a parallel build: $(( $(date +%s) - started )) s"
exit "$status"
