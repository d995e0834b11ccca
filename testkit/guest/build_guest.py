#!/usr/bin/env python3
"""Makes the boot files of the test guest from Debian's packages.

usage: build_guest.py CACHE

CACHE holds the kernel package (linux-image-*-amd64_*.deb) and busybox-static
(busybox-static_*.deb), fetched by scripts/setup.sh with apt-get download.
They are unpacked here, never installed. The kernel's module list is made
with depmod -b on the unpacked tree, and the modules the tests need are put
into the initramfs with everything they depend on, in the order modules.dep
gives. The result goes to a folder CACHE/guest-<key>/ (vmlinuz, initramfs.gz,
stamp), the key naming the packages and this script: checkouts with different
versions of this script share the cache without making each other's files
again, and a set is made only when no folder has it yet.

Prints the folder of the boot files. Exit status 3: the packages are not in
CACHE (the tests skip, naming what is missing); any other failure is an error.

usage: build_guest.py --fb CACHE
The framebuffer guest of scripts/program_qemu.sh: the 32-bit kernel
(linux-image-*-686_*.deb) and busybox (busybox-static_*_i386.deb) with the
display, keyboard and mouse drivers; its init runs /program/run.sh, which
the program's own archive (appended to the initramfs) brings.

usage: build_guest.py pack FOLDER OUT
Packs FOLDER's tree (files, folders, links) into the gzipped archive OUT,
to be appended to a guest's initramfs.
"""

import fcntl
import glob
import gzip
import hashlib
import io
import os
import shutil
import subprocess
import sys
import tempfile

# The drivers the guest tests mount with; their dependencies come along.
WANTED = [
    "virtio_pci", "virtio_blk", "loop",
    "fat", "vfat", "nls_cp437", "nls_iso8859-1", "nls_utf8", "nls_ascii",
    "jfs", "reiserfs", "isofs", "cdrom", "udf",
    "crc32c_generic", "ext4",
]

# The start both guests share: busybox, the kernel's file systems, the
# modules in their order.
BOOT = r"""/bin/busybox --install -s /bin
export PATH=/bin
mkdir -p /proc /sys /dev /tmp /mnt
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
echo /bin/modprobe > /proc/sys/kernel/modprobe
while read -r m; do
    insmod "/lib/modules/$(uname -r)/$m" || echo "guest: $m not loaded"
done < /modules.load
"""

# The framebuffer guest: the emulated display card (its driver's frame buffer
# emulation gives /dev/fb0), the PS/2 mouse, the disks and the CD drive on
# the machine's IDE controller (/dev/sr0).
WANTED_FB = [
    "virtio_pci", "virtio_blk", "loop", "bochs", "psmouse",
    "fat", "vfat", "nls_cp437", "nls_iso8859-1", "nls_utf8", "nls_ascii",
    "isofs", "cdrom", "crc32c_generic", "ext4", "ata_piix", "sr_mod",
]

INIT_FB = r"""#!/bin/sh
# The framebuffer guest's first process: loads the modules, waits for the
# frame buffer, runs the program's /program/run.sh with its output on the
# second serial port, then stops the machine. Without a frame buffer it
# says so there and stops.
@@BOOT@@
echo "4 4 1 7" > /proc/sys/kernel/printk
stty -F /dev/ttyS1 raw -echo 2>/dev/null
i=0
while [ ! -e /dev/fb0 ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
if [ ! -e /dev/fb0 ]; then
    echo "@@guest-nofb the guest has no /dev/fb0" > /dev/ttyS1
    sleep 0.2
    reboot -f
fi
# The kernel's combined mouse device, where the program looks for it.
i=0
while [ ! -e /dev/input/mice ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
[ -e /dev/mice ] || ln -s /dev/input/mice /dev/mice
echo "@@guest-ready" > /dev/ttyS1
cd /program
sh /program/run.sh > /dev/ttyS1 2>&1 < /dev/null
rc=$?
sync
echo "@@guest-exit $rc" > /dev/ttyS1
sleep 0.2
reboot -f
"""

INIT = r"""#!/bin/sh
# The guest's first process: loads the modules, runs the script of the last
# virtio disk with its output on the second serial port, then stops the
# machine (QEMU runs with -no-reboot, so a reboot ends it).
@@BOOT@@
dev=""
for w in $(cat /proc/cmdline); do
    case "$w" in guest.script=*) dev="${w#guest.script=}" ;; esac
done
i=0
while [ ! -b "/dev/$dev" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
stty -F /dev/ttyS1 raw -echo 2>/dev/null
tr -d '\000' < "/dev/$dev" > /script.sh
# The console keeps errors and worse (level 4): a fault or a hung task must
# show on it when the script never ends. A task blocked for a minute is
# reported (well inside the runner's time limit), and the watcher below then
# copies the kernel's whole log, stack traces included (printed at a level the
# console leaves out), to the console once.
echo "4 4 1 7" > /proc/sys/kernel/printk
echo 60 > /proc/sys/kernel/hung_task_timeout_secs 2>/dev/null
echo 10 > /proc/sys/kernel/hung_task_check_interval_secs 2>/dev/null
(
    while sleep 10; do
        if dmesg | grep -q 'blocked for more than'; then
            echo "guest: a task hangs; the kernel's log:" > /dev/ttyS0
            dmesg > /dev/ttyS0
            break
        fi
    done
) < /dev/null > /dev/null 2>&1 &
cd /tmp
sh /script.sh > /dev/ttyS1 2>&1 < /dev/null
rc=$?
sync
echo "@@guest-exit $rc" > /dev/ttyS1
sleep 0.2
reboot -f
"""
INIT = INIT.replace("@@BOOT@@\n", BOOT)
INIT_FB = INIT_FB.replace("@@BOOT@@\n", BOOT)


def find_one(cache, pattern):
    """The package last fetched (a later kernel's name need not sort last)."""
    found = sorted(glob.glob(os.path.join(cache, pattern)), key=os.path.getmtime)
    return found[-1] if found else None


def cpio_entry(out, name, mode, data=b"", ino=[1000]):
    ino[0] += 1
    name_b = name.encode() + b"\0"
    hdr = "070701" + "".join("%08x" % v for v in (
        ino[0], mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name_b), 0))
    out.write(hdr.encode() + name_b)
    out.write(b"\0" * ((4 - (110 + len(name_b)) % 4) % 4))
    out.write(data)
    out.write(b"\0" * ((4 - len(data) % 4) % 4))


def load_order(dep_lines, wanted, builtin):
    """Module paths in an order where every module follows its dependencies."""
    deps = {}
    by_name = {}
    for line in dep_lines:
        if ":" not in line:
            continue
        path, rest = line.split(":", 1)
        deps[path] = rest.split()
        by_name[os.path.basename(path)[:-3].replace("-", "_")] = path
    order, seen = [], set()

    def visit(path, chain):
        if path in seen:
            return
        if path in chain:
            raise SystemExit("build_guest: module dependency loop at " + path)
        for d in deps.get(path, []):
            visit(d, chain | {path})
        seen.add(path)
        order.append(path)

    for w in wanted:
        key = w.replace("-", "_")
        if key in by_name:
            visit(by_name[key], set())
        elif key not in builtin:
            raise SystemExit("build_guest: the kernel has no module " + w)
    return order


def build(cache, kernel_deb, busybox_deb, out_dir, wanted, init):
    work = tempfile.mkdtemp(prefix="guest-build.", dir=cache)
    try:
        kroot = os.path.join(work, "kernel")
        broot = os.path.join(work, "busybox")
        subprocess.run(["dpkg-deb", "-x", kernel_deb, kroot], check=True)
        subprocess.run(["dpkg-deb", "-x", busybox_deb, broot], check=True)
        versions = os.listdir(os.path.join(kroot, "lib/modules"))
        if len(versions) != 1:
            raise SystemExit("build_guest: expected one kernel in the package")
        version = versions[0]
        depmod = shutil.which("depmod") or "/usr/sbin/depmod"
        subprocess.run([depmod, "-b", kroot, version], check=True)
        mdir = os.path.join(kroot, "lib/modules", version)
        with open(os.path.join(mdir, "modules.dep")) as f:
            dep_lines = f.read().splitlines()
        builtin = set()
        with open(os.path.join(mdir, "modules.builtin")) as f:
            for line in f:
                builtin.add(os.path.basename(line.strip())[:-3].replace("-", "_"))
        order = load_order(dep_lines, wanted, builtin)

        # The guest's modules.dep covers only the modules it has, so that a
        # module the kernel asks for (a character set) is found by modprobe.
        kept = set(order)
        guest_dep = "".join(
            line + "\n" for line in dep_lines
            if line.split(":", 1)[0] in kept)

        raw = io.BytesIO()
        for d in ("bin", "dev", "proc", "sys", "tmp", "mnt", "lib", "lib/modules",
                  "lib/modules/" + version):
            cpio_entry(raw, d, 0o040755)
        with open(os.path.join(broot, "bin/busybox"), "rb") as f:
            cpio_entry(raw, "bin/busybox", 0o100755, f.read())
        cpio_entry(raw, "bin/sh", 0o120777, b"busybox")
        cpio_entry(raw, "init", 0o100755, init.encode())
        cpio_entry(raw, "modules.load", 0o100644, "".join(p + "\n" for p in order).encode())
        made = set()
        for p in order:
            parts = p.split("/")[:-1]
            for i in range(1, len(parts) + 1):
                d = "lib/modules/%s/%s" % (version, "/".join(parts[:i]))
                if d not in made:
                    made.add(d)
                    cpio_entry(raw, d, 0o040755)
            with open(os.path.join(mdir, p), "rb") as f:
                cpio_entry(raw, "lib/modules/%s/%s" % (version, p), 0o100644, f.read())
        cpio_entry(raw, "lib/modules/%s/modules.dep" % version, 0o100644, guest_dep.encode())
        cpio_entry(raw, "TRAILER!!!", 0)

        tmp_out = tempfile.mkdtemp(prefix="guest.", dir=cache)
        with gzip.open(os.path.join(tmp_out, "initramfs.gz"), "wb", compresslevel=6) as f:
            f.write(raw.getvalue())
        shutil.copy(os.path.join(kroot, "boot", "vmlinuz-" + version),
                    os.path.join(tmp_out, "vmlinuz"))
        with open(os.path.join(tmp_out, "modules.load"), "w") as f:
            f.write("".join(p + "\n" for p in order))
        os.chmod(tmp_out, 0o755)
        return tmp_out
    finally:
        shutil.rmtree(work, ignore_errors=True)


def pack(folder, out):
    """FOLDER's tree as a gzipped archive of the initramfs's form."""
    raw = io.BytesIO()
    for here, dirs, files in os.walk(folder):
        dirs.sort()
        rel = os.path.relpath(here, folder)
        if rel != ".":
            cpio_entry(raw, rel, 0o040755)
        for name in sorted(files) + sorted(d for d in dirs if os.path.islink(os.path.join(here, d))):
            path = os.path.join(here, name)
            arc = name if rel == "." else rel + "/" + name
            if os.path.islink(path):
                cpio_entry(raw, arc, 0o120777, os.readlink(path).encode())
            else:
                mode = 0o100755 if os.access(path, os.X_OK) else 0o100644
                with open(path, "rb") as f:
                    cpio_entry(raw, arc, mode, f.read())
    cpio_entry(raw, "TRAILER!!!", 0)
    with gzip.open(out, "wb", compresslevel=1) as f:
        f.write(raw.getvalue())
    return 0


def main():
    args = sys.argv[1:]
    if len(args) == 3 and args[0] == "pack":
        return pack(args[1], args[2])
    fb = len(args) == 2 and args[0] == "--fb"
    if fb:
        args = args[1:]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    cache = args[0]
    if fb:
        kernel_deb = find_one(cache, "linux-image-*-686_*.deb")
        busybox_deb = find_one(cache, "busybox-static_*_i386.deb")
        wanted, init, prefix = WANTED_FB, INIT_FB, "fbguest-"
    else:
        kernel_deb = find_one(cache, "linux-image-*-amd64_*.deb")
        busybox_deb = find_one(cache, "busybox-static_*_amd64.deb")
        wanted, init, prefix = WANTED, INIT, "guest-"
    if not kernel_deb or not busybox_deb:
        print("the guest's kernel and busybox-static packages are not in %s "
              "(scripts/setup.sh fetches them)" % cache)
        return 3
    with open(__file__, "rb") as f:
        me = hashlib.sha256(f.read()).hexdigest()
    stamp = "%s\n%s\n%s\n" % (os.path.basename(kernel_deb), os.path.basename(busybox_deb), me)
    out_dir = os.path.join(cache, prefix + hashlib.sha256(stamp.encode()).hexdigest()[:16])
    stamp_path = os.path.join(out_dir, "stamp")

    def current():
        try:
            with open(stamp_path) as f:
                return f.read() == stamp
        except OSError:
            return False

    if current():
        print(out_dir)
        return 0
    with open(os.path.join(cache, ".guest.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not current():
            made = build(cache, kernel_deb, busybox_deb, out_dir, wanted, init)
            with open(os.path.join(made, "stamp"), "w") as f:
                f.write(stamp)
            # Swapped in whole: a guest booting from the old files keeps them
            # open, a new one sees only a complete set.
            if os.path.isdir(out_dir):
                old = out_dir + ".old." + str(os.getpid())
                os.rename(out_dir, old)
                os.rename(made, out_dir)
                shutil.rmtree(old, ignore_errors=True)
            else:
                os.rename(made, out_dir)
    print(out_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
