#!/usr/bin/env bash
# The built-in example: makes two small disk images with Debian's own
# partitioning tools (an MBR disk with an extended chain, and a GPT disk)
# and lists what the system's partition manager reads from them through
# its scheme drivers.
set -euo pipefail
build="$1"
lister="$build/products/disk_list/disk_list"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mbr="$work/example-mbr.img"
gpt="$work/example-gpt.img"
truncate -s 256M "$mbr" "$gpt"

# Two primaries (the first active), an extended partition holding three
# logicals, one of them a hidden NTFS partition.
sfdisk --quiet --no-reread --no-tell-kernel "$mbr" <<'SCRIPT'
label: dos
start=2048, size=32768, type=83, bootable
start=34816, size=32768, type=7
start=67584, size=300000, type=5
start=69632, size=20480, type=83
start=92160, size=20480, type=17
start=114688, size=20480, type=82
SCRIPT

sgdisk --clear \
    --new=1:2048:+64M --typecode=1:ef00 --change-name=1:"EFI system" \
    --new=2:0:+16M --typecode=2:0c01 --change-name=2:"Microsoft reserved" \
    --new=3:0:+96M --typecode=3:0700 --change-name=3:"Basic data" \
    "$gpt" >/dev/null

echo "== The two disks as the system's partition manager reads them"
echo "   (first made by sfdisk, second by sgdisk)"
"$lister" "$mbr" "$gpt"
echo
echo "(Both images lived in $work and are removed again; the tools' own"
echo " view of the same bytes is 'sfdisk --dump IMAGE'.)"
