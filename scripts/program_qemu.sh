#!/usr/bin/env bash
# Runs one of the 32-bit programs in a QEMU guest on a real framebuffer:
# the 32-bit kernel's display driver gives /dev/fb0, the guest's PS/2
# keyboard and mouse the input, the disk images its disks (/dev/vda, ...).
#
#   program_qemu.sh PROGRAM [--disk IMG]... [--cdrom ISO] [--script FILE]
#                   [--pictures DIR] [--screen WxH] [--time SECONDS] [-- ARGS...]
#
# --cdrom puts the ISO into the guest's CD drive (/dev/sr0); the script's
# "disc ISO" changes the disc there, as a person would.
# PROGRAM is a program of the i386 build (build-i386/products/tessar/tessar);
# its resource archives (*.dat beside it) and shared libraries come along.
# A script in the stand-ins' form (products/imager/standin/script_player.h)
# is played through QEMU's monitor by qemu-script, which must have been
# built (QEMU_SCRIPT, else beside the program's build). Its pictures are
# PNG files in DIR. Prints the program's output and ends with its status;
# 3 when the guest's packages are missing (scripts/setup.sh fetches them)
# or the guest has no /dev/fb0, 4 when the script failed.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
usage() {
    sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}
[ $# -ge 1 ] || usage
program="$1"
shift
disks=()
cdrom=""
script=""
pictures="$PWD"
screen="800x600"
limit=300
while [ $# -gt 0 ]; do
    case "$1" in
        --disk) disks+=("$2"); shift 2 ;;
        --cdrom) cdrom="$2"; shift 2 ;;
        --script) script="$2"; shift 2 ;;
        --pictures) pictures="$2"; shift 2 ;;
        --screen) screen="$2"; shift 2 ;;
        --time) limit="$2"; shift 2 ;;
        --) shift; break ;;
        *) usage ;;
    esac
done
args=("$@")

[ -x "$program" ] || { echo "program_qemu: no program $program" >&2; exit 2; }
if ! file -L "$program" | grep -q 'ELF 32-bit'; then
    echo "program_qemu: $program is not a 32-bit program (take the one of the i386 build)" >&2
    exit 2
fi
for tool in qemu-system-i386 python3 ldd; do
    command -v "$tool" >/dev/null || { echo "program_qemu: $tool is missing" >&2; exit 3; }
done
player="${QEMU_SCRIPT:-}"
if [ -n "$script" ] && [ -z "$player" ]; then
    for b in "$here/build" "$(dirname "$program")/../.."; do
        if [ -x "$b/products/imager/standin/qemu/qemu-script" ]; then
            player="$b/products/imager/standin/qemu/qemu-script"
            break
        fi
    done
    [ -n "$player" ] || { echo "program_qemu: qemu-script is not built" >&2; exit 2; }
fi

cache="${TESTKIT_GUEST_CACHE:-/var/cache/tessar-guest}"
rc=0
guest="$(python3 "$here/testkit/guest/build_guest.py" --fb "$cache")" || rc=$?
if [ "$rc" -ne 0 ]; then
    echo "program_qemu: $guest" >&2
    [ "$rc" -eq 3 ] && exit 3
    exit 1
fi

work="$(mktemp -d)"
qemu_pid=""
cleanup() {
    [ -z "$qemu_pid" ] || kill "$qemu_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The program's archive: the program and its resource archives in
# /program, each shared library at its own path, and the line that runs it.
stage="$work/stage"
mkdir -p "$stage/program"
name="$(basename "$program")"
cp "$program" "$stage/program/$name"
for dat in "$(dirname "$program")"/*.dat; do
    [ -e "$dat" ] && cp "$dat" "$stage/program/"
done
{ ldd "$program" 2>/dev/null || true; } | sed -n 's/.*=> \(\/[^ ]*\) .*/\1/p; s/^[[:space:]]*\(\/[^ ]*\) .*/\1/p' |
    while read -r lib; do
        mkdir -p "$stage$(dirname "$lib")"
        cp -L "$lib" "$stage$lib"
    done
{
    printf 'exec /program/%q' "$name"
    for a in "${args[@]+"${args[@]}"}"; do printf ' %q' "$a"; done
    printf '\n'
} >"$stage/program/run.sh"
python3 "$here/testkit/guest/build_guest.py" pack "$stage" "$work/program.gz"
cat "$guest/initramfs.gz" "$work/program.gz" >"$work/initrd"

# Plain emulation, as the test kit's guests: KVM nested in a virtual
# machine fails on instructions the host's processor reports.
accel=(-accel tcg)
drives=()
i=0
for d in "${disks[@]+"${disks[@]}"}"; do
    drives+=(-drive "file=$d,if=none,id=d$i,format=raw,cache=writeback"
        -device "virtio-blk-pci,drive=d$i,event_idx=off")
    i=$((i + 1))
done
if [ -n "$cdrom" ]; then
    [ -r "$cdrom" ] || { echo "program_qemu: no disc $cdrom" >&2; exit 2; }
    drives+=(-drive "file=$cdrom,if=none,id=cdd,media=cdrom,readonly=on,format=raw"
        -device "ide-cd,drive=cdd,id=cd0,bus=ide.1")
fi
qemu-system-i386 "${accel[@]+"${accel[@]}"}" -m 768 -vga std -display none -no-reboot \
    -kernel "$guest/vmlinuz" -initrd "$work/initrd" \
    -append "console=ttyS0 panic=-1 video=${screen}" \
    -serial "file:$work/console.log" -serial "file:$work/program.log" \
    -qmp "unix:$work/qmp,server=on,wait=off" \
    "${drives[@]+"${drives[@]}"}" >"$work/qemu.log" 2>&1 &
qemu_pid=$!

# Up to the program's start: the guest says it is ready or has no screen.
start=$SECONDS
while ! grep -q '^@@guest-\(ready\|nofb\)' "$work/program.log" 2>/dev/null; do
    if ! kill -0 "$qemu_pid" 2>/dev/null || [ $((SECONDS - start)) -gt 120 ]; then
        echo "program_qemu: the guest did not start; its console:" >&2
        tail -n 30 "$work/console.log" "$work/qemu.log" >&2 || true
        exit 1
    fi
    sleep 0.2
done
if grep -q '^@@guest-nofb' "$work/program.log"; then
    echo "program_qemu: the guest has no /dev/fb0 (its display driver did not start)" >&2
    exit 3
fi

played=0
if [ -n "$script" ]; then
    mkdir -p "$pictures"
    "$player" --qmp "$work/qmp" --script "$script" --pictures "$pictures" \
        --screen "$screen" || played=$?
fi

while kill -0 "$qemu_pid" 2>/dev/null; do
    if [ $((SECONDS - start)) -gt "$limit" ]; then
        echo "program_qemu: the program did not end within $limit s" >&2
        exit 1
    fi
    sleep 0.2
done
wait "$qemu_pid" 2>/dev/null || true
qemu_pid=""
grep -v '^@@guest-' "$work/program.log" || true
status="$(sed -n 's/^@@guest-exit \([0-9]*\).*/\1/p' "$work/program.log" | tail -n 1)"
if [ -z "$status" ]; then
    echo "program_qemu: the guest stopped before the program ended; its console:" >&2
    tail -n 30 "$work/console.log" >&2 || true
    exit 1
fi
echo "exit status $status"
[ "$played" -eq 0 ] || exit 4
exit "$status"
