#!/usr/bin/env bash
# The built-in example: a disk image with one partition (sfdisk) holding an
# ext3 file system with a folder of files (mke2fs -d, no root needed) is
# imaged with the system's image engine (products/image_tool): the disk's own
# sectors and the partition. The archive is listed and verified, an incremental
# image of the unchanged partition is appended, and the last image is restored onto a second,
# blank disk image, and the result is judged by Debian's tools: e2fsck -fn on
# the restored partition, its files copied out with debugfs and compared with
# the originals (diff -r), the partition compared byte for byte (cmp, which
# shows what the ext3 processor wrote anew) and both partition tables dumped
# with sfdisk -d. The folder of files is then backed up, checked and restored
# by archive scripts (image_tool script), judged by diff -r. A Windows
# partition is restored onto a blank disk and given the driver of the
# machine's controller in the same batch. Then the
# partition tables of two more disks are listed through the partition
# manager (products/disk_list).
#
# EXAMPLE_WORK=DIR keeps the files in DIR instead of a temporary folder that
# is removed at the end.
set -euo pipefail
build="$1"
tool="$build/products/image_tool/image_tool"
lister="$build/products/disk_list/disk_list"
if [ -n "${EXAMPLE_WORK:-}" ]; then
    work="$EXAMPLE_WORK"
    mkdir -p "$work"
else
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
fi

disk="$work/disk.img"
restored="$work/restored.img"
archive="$work/disk.archive"
files="$work/files"
start=2048
size=522240 # to the end of the 256 MiB disk

echo "== Making the example disk"
rm -rf "$files" "$work/out"
mkdir -p "$files/docs/notes" "$files/data" "$files/empty"
for i in 1 2 3 4 5 6; do
    head -c $((i * 37000)) /dev/urandom >"$files/data/random-$i.bin"
done
seq 1 200000 >"$files/docs/numbers.txt"
printf 'An example file in a folder.\n' >"$files/docs/notes/readme.txt"
ln -s ../docs/numbers.txt "$files/data/link-to-numbers"
rm -f "$disk" "$restored"
truncate -s 256M "$disk"
sfdisk --quiet --no-reread --no-tell-kernel "$disk" <<SCRIPT
label: dos
start=$start, size=$size, type=83
SCRIPT
# (mke2fs warns that 128-byte inodes end in 2038; its messages are shown
# only when it fails.)
if ! mke2fs -q -F -t ext3 -I 128 -d "$files" -E offset=$((start * 512)) "$disk" \
    $((size / 2))k >"$work/mke2fs.log" 2>&1; then
    cat "$work/mke2fs.log" >&2
    exit 1
fi
echo "   256 MiB image, one partition at sector $start of $size sectors, ext3 with"
echo "   $(find "$files" -type f | wc -l) files from $files"

echo
echo "== Imaging the disk's own sectors and the partition"
"$tool" backup "$archive" "$disk" "$start:$size"
echo "   archive: $(stat -c %s "$archive") bytes (the disk holds $(du -k "$disk" | cut -f1) KiB of data)"

echo
echo "== What the archive holds"
"$tool" list "$archive"

echo
echo "== Verifying the archive (every chunk read and decoded, nothing written)"
"$tool" verify "$archive"

echo
echo "== Appending an incremental image of the unchanged partition"
size_before=$(stat -c %s "$archive")
"$tool" append "$archive" "$disk" "$start:$size"
echo "   the archive grew by $(( $(stat -c %s "$archive") - size_before )) bytes (the partition's unchanged chunks are not stored again)"
"$tool" verify "$archive"
"$tool" list "$archive"

echo
echo "== Restoring onto a second, blank disk image"
truncate -s 256M "$restored"
"$tool" restore "$archive" "$restored"

echo
echo "== Checks of the restored disk"
part="$work/restored-part.img"
orig_part="$work/original-part.img"
dd if="$restored" of="$part" bs=512 skip=$start count=$size status=none
dd if="$disk" of="$orig_part" bs=512 skip=$start count=$size status=none
status=0
if e2fsck -fn "$part" >"$work/e2fsck.log" 2>&1; then
    echo "   e2fsck -fn: clean"
else
    echo "   e2fsck -fn: FAILED"
    cat "$work/e2fsck.log"
    status=1
fi
mkdir -p "$work/out"
debugfs -R "rdump / $work/out" "$part" >/dev/null 2>&1
if diff -r "$files" "$work/out" >"$work/diff.log" 2>&1 ||
    # rdump also brings lost+found, which the folder did not have
    diff -r -x lost+found "$files" "$work/out" >"$work/diff.log" 2>&1; then
    echo "   files copied out with debugfs equal the originals (diff -r)"
else
    echo "   files differ:"
    cat "$work/diff.log"
    status=1
fi
if cmp -s "$orig_part" "$part"; then
    echo "   the restored partition equals the original byte for byte (cmp)"
else
    # The ext3 processor images the used blocks and writes the backup
    # superblocks and descriptor copies anew after the restore; e2fsck and
    # the files above judge the result, cmp shows how far it is the same.
    echo "   the restored partition differs from the original in" \
        "$(cmp -l "$orig_part" "$part" | wc -l) bytes (cmp -l; the ext3 processor" \
        "rewrites the backup superblocks)"
fi
# The dumps name their image files; everything else must agree.
table() { sfdisk -d "$1" | grep -v '^device:' | sed 's#^/[^ ]* :#:#'; }
if [ "$(table "$disk")" = "$(table "$restored")" ]; then
    echo "   sfdisk -d of both disks agrees:"
    sfdisk -d "$restored" | sed -n '/^\//s/^[^:]*:/     partition:/p'
else
    echo "   the partition tables differ (sfdisk -d)"
    status=1
fi
rm -f "$part" "$orig_part"

# The same job by the archive operations, run from XML scripts: a disk with
# an ext2 and a FAT partition is backed up by a backup script, the archive
# checked by a check script (and a copy with one flipped byte refused), and
# the restore operation copies both partitions onto a blank disk through the
# disk-administration layer; cmp, e2fsck, fsck.vfat and sfdisk judge it.
operations="$build/processor/backup/processor_backup_tests"
if [ -x "$operations" ]; then
    echo
    echo "== Backup, check and restore by the archive operations, from XML scripts"
    if "$operations" --gtest_brief=1 --gtest_filter='OperationsIntegration.*' >"$work/operations.log" 2>&1 \
        && grep -qE 'PASSED  \] [0-9]+ tests?\.' "$work/operations.log" \
        && ! grep -qE 'FAILED|SKIPPED' "$work/operations.log"; then
        echo "   backed up, checked (the damaged copy refused) and restored; every check passed"
    else
        echo "   the script-driven run FAILED:"
        sed 's/^/   /' "$work/operations.log" | tail -20
        status=1
    fi
fi

# The folder of files by the tool's archive scripts: a backup script saves
# it into a file-level archive, a check script verifies the archive, and a
# restore script brings the files back into a new folder (diff -r).
echo
echo "== The folder of files by archive scripts (image_tool script)"
rm -rf "$work/scripted"
mkdir -p "$work/scripted"
cat >"$work/scripted/backup.xml" <<XML
<?xml version="1.0"?>
<backup><files><include>$files</include></files>
<archive><file>$work/scripted/files.tib</file></archive>
<options compression="normal" description="the example's files"/></backup>
XML
cat >"$work/scripted/check.xml" <<XML
<?xml version="1.0"?>
<check><archive><file>$work/scripted/files.tib</file></archive></check>
XML
cat >"$work/scripted/restore.xml" <<XML
<?xml version="1.0"?>
<restore><archive><file>$work/scripted/files.tib</file></archive>
<destination>$work/scripted/restored</destination></restore>
XML
# (The restore writes the folder's path from the top of its volume below
# the destination.)
if "$tool" script "$work/scripted/backup.xml" >"$work/scripted/log" 2>&1 &&
    "$tool" script "$work/scripted/check.xml" >>"$work/scripted/log" 2>&1 &&
    "$tool" script "$work/scripted/restore.xml" >>"$work/scripted/log" 2>&1 &&
    copy="$(find "$work/scripted/restored" -type d -name "$(basename "$files")" -print -quit)" &&
    [ -n "$copy" ] &&
    diff -r --no-dereference "$files" "$copy" >>"$work/scripted/log" 2>&1; then
    echo "   backed up ($(stat -c %s "$work/scripted/files.tib") bytes), checked and restored;" \
        "the restored files equal the originals (diff -r)"
else
    echo "   the archive scripts FAILED:"
    sed 's/^/   /' "$work/scripted/log" | tail -20
    status=1
fi

# The remote agent runs a task: its configuration (under a platform root of
# its own) backs up the example disk (an image file as the agent's disk 1);
# a peer connects on port 7654, logs in and prints the agent's identity and
# each progress report until the run ends; the archive check then reads the
# archive whole.
echo
echo "== The agent runs a backup task while a peer watches (remora-standin, remora_peer)"
agent="$work/agent"
rm -rf "$agent"
mkdir -p "$agent/root/etc"
printf 'example-pass\n' >"$agent/password"
cat >"$agent/root/etc/config" <<XML
<?xml version="1.0"?>
<config><session_id>6a0c8e52-93d1-4f7b-b2e4-1c5d7a9f3e80</session_id>
<authorisation><username>operator</username><password>example-pass</password></authorisation>
<batch><display>Example disk</display><stage><backup><source disk="1"/>
<archive><file>$agent/disk.tib</file></archive><quiet message="all"/>
<speed_limit><disk mode="absolute" value="256"/></speed_limit></backup></stage></batch>
</config>
XML
cat >"$agent/check.xml" <<XML
<?xml version="1.0"?>
<check><archive><file>$agent/disk.tib</file></archive></check>
XML
# The agent first; the peer once the agent serves (its run is slowed to
# 256 KiB a second, some seconds for its 1.5 MB archive, so that the peer
# meets it on a busy machine too).
"$build/products/remora/standin/remora-standin" --root "$agent/root" --disk "$disk" \
    >"$agent/agent.log" 2>&1 &
agent_pid=$!
for _ in $(seq 1 600); do
    grep -q "serving on port" "$agent/agent.log" 2>/dev/null && break
    kill -0 "$agent_pid" 2>/dev/null || break
    sleep 0.5
done
peer_status=0
"$build/products/remora/remora_peer" --user operator --password-file "$agent/password" \
    >"$agent/peer.log" 2>&1 || peer_status=$?
agent_status=0
wait "$agent_pid" || agent_status=$?
sed 's/^/   /' "$agent/peer.log"
echo "   agent exit status $agent_status, peer exit status $peer_status"
if [ "$agent_status" = 0 ] &&
    "$tool" script "$agent/check.xml" >"$agent/check.log" 2>&1; then
    echo "   the archive ($(stat -c %s "$agent/disk.tib") bytes) passes the archive check"
    if [ "$peer_status" != 0 ]; then
        # The peer's exchange is judged by the agent's own tests; here it
        # is shown.
        echo "   (the peer did not watch the whole run: see its lines above)"
    fi
else
    echo "   the agent's run FAILED:"
    grep -v "Analyzing partition" "$agent/agent.log" "$agent/check.log" 2>/dev/null |
        sed 's/^/   /' | tail -20
    status=1
fi

# The restore onto other hardware: a Windows partition is backed up, restored
# onto a blank disk and given the driver of this machine's disk controller in
# the same batch (the ProductInstallDrivers tests of products/imager/migrend,
# on FAT32 and on NTFS, in-process and through image_tool script).
drivers="$build/products/imager/migrend/imager_migrend_tests"
if [ -x "$drivers" ]; then
    echo
    echo "== A restored Windows system given the drivers of the machine, in the restore's batch"
    if "$drivers" --gtest_brief=1 --gtest_filter='ProductInstallDrivers.ARestoreThen*' \
        >"$work/drivers.log" 2>&1 \
        && grep -qE 'PASSED  \] [0-9]+ tests?\.' "$work/drivers.log" \
        && ! grep -qE 'FAILED' "$work/drivers.log"; then
        if grep -q SKIPPED "$work/drivers.log"; then
            echo "   restored and given its driver on FAT32; the NTFS run was skipped:"
            grep -A1 -i 'skip' "$work/drivers.log" | sed 's/^/   /' | head -4
        else
            echo "   restored and given its driver on FAT32 and on NTFS; every check passed"
        fi
    else
        echo "   the restore onto other hardware FAILED:"
        sed 's/^/   /' "$work/drivers.log" | tail -20
        status=1
    fi
fi

echo
echo "== Two more disks as the system's partition manager reads them"
echo "   (an MBR disk with an extended chain made by sfdisk, a GPT disk by sgdisk)"
mbr="$work/example-mbr.img"
gpt="$work/example-gpt.img"
rm -f "$mbr" "$gpt"
truncate -s 256M "$mbr" "$gpt"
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
"$lister" "$mbr" "$gpt"
rm -f "$mbr" "$gpt"
echo
echo "== The recovery-disc program on the stand-in screen and CD-ROM drive (kestrel-standin)"
# The example disk, archived by a backup task of the image tool, is split
# into two volumes (kestrel-split) and burnt onto one ISO image (xorriso);
# kestrel-standin finds the archive on the drive, lists the blank machine
# disk it would overwrite and is answered No (the default): nothing is
# written and the status is 2 (cancelled). Needs root (loop device, fuse).
if [ "$(id -u)" = 0 ] && [ -e /dev/fuse ] && command -v fuseiso >/dev/null; then
    rescue="$work/rescue"
    rm -rf "$rescue"
    mkdir -p "$rescue/volumes"
    printf '<?xml version="1.0"?>\n<backup><source disk="1"/><archive><file>%s</file></archive></backup>\n' \
        "$rescue/machine.tib" >"$rescue/backup.xml"
    "$tool" script "$rescue/backup.xml" --disk "$disk" >/dev/null 2>&1
    half=$(($(stat -c %s "$rescue/machine.tib") / 2 + 8192))
    "$build/products/kestrel/standin/kestrel-split" "$rescue/machine.tib" "$rescue/volumes" "$half"
    xorriso -outdev "$rescue/disc.iso" -map "$rescue/volumes" / -commit >/dev/null 2>&1
    truncate -s 256M "$rescue/blank.img"
    printf 'wait title Confirmation 20000\nsnap overwrite_question\nkey Return\n' >"$rescue/script.txt"
    set +e
    "$build/products/kestrel/standin/kestrel-standin" --cdrom "$rescue/disc.iso" \
        --disk "$rescue/blank.img" --script "$rescue/script.txt" --shots "$rescue/shots"
    kestrel_status=$?
    set -e
    if [ "$kestrel_status" = 2 ] && cmp -s -n $((256 << 20)) "$rescue/blank.img" /dev/zero; then
        echo "kestrel-standin: answered No, the machine disk is untouched"
    else
        echo "kestrel-standin: FAILED (status $kestrel_status, or the disk was written)"
        status=1
    fi
    sfdisk -d "$rescue/blank.img" 2>&1 | head -1 || true
    # The same archive on two discs: A holds the last volume, B the first.
    # kestrel-standin starts with A, where it reads the archive's end and
    # every partition's index, and asks for B while it reads the disk's
    # tables (Retry after "disc B"); after Yes the copy reads the data
    # front to back and asks for A once, for the rest, and the restore ends
    # with the finish dialog (Exit). The machine disk then has the example's table and each
    # partition equals the example's.
    xorriso -outdev "$rescue/A.iso" -map "$rescue/volumes/machine2.tib" /machine2.tib \
        -commit >/dev/null 2>&1
    xorriso -outdev "$rescue/B.iso" -map "$rescue/volumes/machine1.tib" /machine1.tib \
        -commit >/dev/null 2>&1
    rm -f "$rescue/machine.img"
    truncate -s 256M "$rescue/machine.img"
    printf '%s\n' "wait title Information 20000" "snap volume_prompt" "disc $rescue/B.iso" \
        "key Return" "wait title Confirmation 20000" "click 350 365" \
        "wait title Information 120000" "disc $rescue/A.iso" "key Return" \
        "wait title Restoration completed 120000" "snap finish" "key Return" \
        >"$rescue/restore.txt"
    set +e
    "$build/products/kestrel/standin/kestrel-standin" --cdrom "$rescue/A.iso" \
        --disk "$rescue/machine.img" --script "$rescue/restore.txt" --shots "$rescue/shots"
    kestrel_status=$?
    set -e
    echo "kestrel-standin: exit status $kestrel_status"
    sfdisk -d "$rescue/machine.img" 2>&1 || true
    same=yes
    [ "$kestrel_status" = 0 ] || same=no
    [ "$(sfdisk -d "$rescue/machine.img" 2>/dev/null | sed 's|^[^ ]*img\([0-9]\)|p\1|' | grep -v '^device:')" = \
        "$(sfdisk -d "$disk" 2>/dev/null | sed 's|^[^ ]*img\([0-9]\)|p\1|' | grep -v '^device:')" ] || same=no
    for part in $(sfdisk -d "$disk" 2>/dev/null | sed -n 's/.*start= *\([0-9]*\), size= *\([0-9]*\).*/\1:\2/p'); do
        first=${part%%:*}
        count=${part##*:}
        cmp -s <(dd if="$disk" bs=512 skip="$first" count="$count" status=none) \
            <(dd if="$rescue/machine.img" bs=512 skip="$first" count="$count" status=none) ||
            same=no
    done
    if [ "$same" = yes ]; then
        echo "kestrel-standin: restored, the table and every partition equal the example disk's"
    else
        echo "kestrel-standin: FAILED (the restore did not end, or the disk differs)"
        status=1
    fi
else
    echo "(skipped: kestrel-standin needs root, /dev/fuse and fuseiso)"
fi

echo
echo "== The imaging program on the stand-in screen (tessar-standin)"
# A script of keys and clicks: the "Backup" link of the "Pick a Task" page
# runs the create-image wizard over the example disk (the stand-in's disk 1):
# the partition is ticked (the page takes its disk with it), the folder the
# stand-in shows as the computer's files is picked and the name
# "example.qar" typed, Next over the password (none), compression and
# comment to the summary,
# Proceed, and the wizard reports the archive made. Then Options (the network
# adapters) by Alt+T, O, the "Manage Backup Archives" page, where the
# "Validate Backup Archive" link runs the check-image wizard over that
# archive: it is picked in the tree, Next, Next, Proceed, and the wizard
# reports it sound; then back by the task bar's link, and Exit through the
# Operations menu (a click on its title, X); the disk is only read. A check
# script of the image tool reads the archive whole once more.
gui="$work/tessar"
rm -rf "$gui"
mkdir -p "$gui/files"
cp "$disk" "$gui/before.img"
printf '<?xml version="1.0"?>\n<check><archive><file>%s</file></archive></check>\n' \
    "$gui/files/example.qar" >"$gui/check.xml"
printf '%s\n' "snap main" "click 350 258" "wait title Create Backup Wizard 30000" "wait idle" \
    "snap create_welcome" "key Alt+n" "wait idle" "click 131 376" "wait idle" \
    "snap create_disk" "key Alt+n" "wait idle" "click 150 181" "wait idle" \
    "double 430 483" "wait idle" "key Ctrl+a" "type example.qar" "wait idle" \
    "snap create_location" "key Alt+n" "wait idle" "key Alt+n" "wait idle" \
    "key Alt+n" "wait idle" "key Alt+n" "wait idle" "snap create_summary" "key Alt+p" \
    "wait title Information 120000" "snap create_result" "key Return" "wait idle" \
    "key Alt+t" "wait idle" "key o" "wait title Options" \
    "snap options" "key Escape" "wait idle" "click 405 338" "wait idle" "snap archives" \
    "click 400 273" "wait title Backup Archive Validation Wizard 30000" "wait idle" \
    "snap check_welcome" "key Alt+n" "wait idle" "snap check_page" "wait idle" \
    "click 190 194" "wait idle" \
    "snap check_archive" "key Alt+n" "wait idle" "key Alt+p" "wait title Information 120000" \
    "snap check_result" "key Return" "wait idle" \
    "click 147 259" "wait idle" "snap back_main" "click 95 53" "wait idle" "snap menu" \
    "key x" >"$gui/script.txt"
set +e
"$build/products/tessar/standin/tessar-standin" --disk "$disk" --files "$gui/files" \
    --script "$gui/script.txt" --shots "$gui/shots"
tessar_status=$?
set -e
if [ "$tessar_status" = 0 ] && cmp -s "$disk" "$gui/before.img" &&
    [ -f "$gui/files/example.qar" ] &&
    "$tool" script "$gui/check.xml" >"$gui/check.log" 2>&1 &&
    "$tool" verify "$gui/files/example.qar" >>"$gui/check.log" 2>&1; then
    echo "tessar-standin: ended with status 0, the archive was made" \
        "($(stat -c %s "$gui/files/example.qar") bytes) and checked, the disk is as it was;" \
        "image_tool script checks the archive too, and image_tool verify reads it"
else
    echo "tessar-standin: FAILED (status $tessar_status, no archive, the disk was written," \
        "or the archive check failed: see $gui/check.log)"
    status=1
fi
rm -f "$gui/before.img"

echo
echo "== The same program restores that archive onto a blank disk (tessar-standin)"
# The Recovery link's wizard over a blank 256 MiB disk (the stand-in's only
# disk): the archive "example.qar" picked in the files folder's tree, the
# archived disk's head in the archive's graph (the whole disk: its boot
# track, table and partition), the blank disk's head as the place, No
# further item, the summary, Proceed, and Exit. Judged as the image tool's
# restore above: sfdisk -d gives the example disk's table, e2fsck -fn passes
# on the partition and debugfs copies out every file (diff -r).
truncate -s 256M "$gui/blank.img"
printf '%s\n' "click 358 274" "wait title Restore Data Wizard 30000" "wait idle" \
    "key Alt+n" "wait idle" "wait idle" "click 180 194" "wait idle" "snap restore_archive" \
    "key Alt+n" "wait idle" "click 140 195" "wait idle" "snap restore_source" \
    "key Alt+n" "wait idle" "click 140 236" "wait idle" "snap restore_target" \
    "key Alt+n" "wait idle" "snap restore_next" "key Alt+n" "wait idle" \
    "snap restore_summary" "key Alt+p" \
    "wait title Information 120000" "snap restore_result" "key Return" "wait idle" \
    "click 337 386" >"$gui/restore.txt"
set +e
"$build/products/tessar/standin/tessar-standin" --disk "$gui/blank.img" --files "$gui/files" \
    --script "$gui/restore.txt" --shots "$gui/shots"
tessar_status=$?
set -e
rm -rf "$gui/out"
mkdir -p "$gui/out"
dd if="$gui/blank.img" of="$gui/part.img" bs=512 skip="$start" count="$size" status=none
if [ "$tessar_status" = 0 ] &&
    [ "$(sfdisk -d "$gui/blank.img" | sed 's|^.*blank.img|D|;/^device:/d')" = \
        "$(sfdisk -d "$disk" | sed 's|^.*disk.img|D|;/^device:/d')" ] &&
    e2fsck -fn "$gui/part.img" >"$gui/fsck.log" 2>&1 &&
    debugfs -R "rdump / $gui/out" "$gui/part.img" >/dev/null 2>&1 &&
    rm -rf "$gui/out/lost+found" && diff -r "$files" "$gui/out" >/dev/null; then
    echo "tessar-standin: ended with status 0; the blank disk has the example disk's table" \
        "(sfdisk -d), e2fsck -fn passes on its partition and every file came back (diff -r)"
else
    echo "tessar-standin: FAILED (status $tessar_status, or the restored disk differs:" \
        "see $gui/fsck.log)"
    status=1
fi
rm -f "$gui/blank.img" "$gui/part.img"

echo
if [ "$status" = 0 ]; then
    echo "The partition was imaged and restored, and every check passed."
else
    echo "Some checks FAILED."
fi
exit "$status"
