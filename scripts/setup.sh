#!/usr/bin/env bash
# Installs every Debian package the build and the tests need.
# Idempotent: packages that are already present are not fetched again.
set -euo pipefail

packages=(
    # build
    build-essential cmake ninja-build pkg-config
    # the linker (LLVM's lld, about three times quicker than the GNU one)
    lld
    libgtest-dev libgmock-dev
    zlib1g-dev libpng-dev libicu-dev libfreetype-dev libmspack-dev
    # whole-chunk deflate and inflate of the archives (zlib streams)
    libdeflate-dev
    # independent renderer the graphics tests compare the drawing with
    libpixman-1-dev
    # sources of the font resources: bitmap faces rendered into the QVB file,
    # the Type 1 faces with their AFM metrics, the face of the other scripts
    xfonts-100dpi xfonts-base fonts-urw-base35 fonts-droid-fallback
    # test oracles and fixture makers
    python3 util-linux fdisk gdisk parted e2fsprogs dosfstools mtools ntfs-3g exfatprogs
    xfsprogs jfsutils reiserfsprogs reiser4progs mdadm ldmtool libhivex-bin libwin-hivex-perl attr
    xorriso fuseiso genisoimage cabextract gcab zip unzip libxml2-utils icu-devtools
    # Windows executables with version resources built at test time (PE32
    # and PE32+), and the MBR GRUB legacy's own shell installs
    gcc-mingw-w64-i686-win32 gcc-mingw-w64-x86-64-win32 binutils-mingw-w64-i686
    binutils-mingw-w64-x86-64 grub-legacy
    # PCI identifiers of /proc/bus/pci judged by lspci, SMBIOS facts by dmidecode
    pciutils dmidecode
    # UDF sessions judged and extracted by outside readers
    udftools 7zip
    # PNG fixtures and the check of the PNG pictures the toolkit writes
    python3-pil pngcheck
    # the mail server the notification tests send to over loopback
    python3-aiosmtpd
    # the peer of the NTFS used-cluster copy benchmark
    partclone
    # the peer of the FAT resize benchmark
    fatresize
    # the network tests: a DHCP server and client, the SMB server and the
    # client tools the stand-in helper program runs
    iproute2 dnsmasq-base busybox samba smbclient
    # the stand-in helper serves mounted shares through FUSE
    libfuse3-dev libsmbclient-dev
    libc-bin coreutils file x11-common openssl qpdf pigz
    # the peer of the mark-up layout benchmark
    pango1.0-tools
    # peers of the file-level backup benchmark
    zstd fsarchiver
    # peer of the imaging benchmarks (backup and restore) and of the ext3
    # used-block copy benchmark
    partclone
    # the 32-bit x86 build (cmake/toolchains/i386.cmake): the cross compiler
    # and the libraries of the i386 architecture
    g++-i686-linux-gnu
    libgtest-dev:i386 libgmock-dev:i386
    zlib1g-dev:i386 libpng-dev:i386 libicu-dev:i386 libfreetype-dev:i386 libmspack-dev:i386
    libpixman-1-dev:i386 libdeflate-dev:i386
    # the sanitizer build and its fuzz targets: clang with libFuzzer and the
    # sanitizer runtimes
    clang libclang-rt-14-dev
    # the formatting check
    clang-format
    # the guest that mounts what this machine's kernel cannot (FAT, JFS,
    # ReiserFS, ISO 9660, UDF): the emulator, and depmod for the module
    # list of the guest's kernel (testkit/guest/build_guest.py)
    qemu-system-x86 kmod
)

# The :i386 packages need the architecture in dpkg's list.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "setup: adding the i386 architecture"
    if [ "$(id -u)" -ne 0 ]; then sudo dpkg --add-architecture i386; else dpkg --add-architecture i386; fi
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive

if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all packages present"
else
    echo "setup: installing ${missing[*]}"
    $SUDO apt-get update
    $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The guest's kernel and busybox: Debian's packages, fetched (never
# installed on this machine) into a cache folder outside the checkout, from
# which testkit/guest/build_guest.py makes the guest's boot files once.
guest_cache="${TESTKIT_GUEST_CACHE:-/var/cache/tessar-guest}"
kernel_package="$(apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -n 1)"
if [ -z "$kernel_package" ]; then
    echo "setup: no kernel package known to apt; the guest tests will skip" >&2
    exit 0
fi
$SUDO mkdir -p "$guest_cache"
for p in "$kernel_package" busybox-static; do
    if ! ls "$guest_cache/${p}_"*_amd64.deb >/dev/null 2>&1; then
        echo "setup: fetching $p into $guest_cache"
        (cd "$guest_cache" && $SUDO apt-get download "$p") ||
            echo "setup: $p could not be fetched; the guest tests will skip" >&2
    fi
done
if ls "$guest_cache/${kernel_package}_"*.deb "$guest_cache/busybox-static_"*_amd64.deb >/dev/null 2>&1; then
    $SUDO python3 "$(cd "$(dirname "$0")/.." && pwd)/testkit/guest/build_guest.py" "$guest_cache" ||
        echo "setup: the guest's boot files could not be made; the guest tests will skip" >&2
fi

# The framebuffer guest of scripts/program_qemu.sh: the 32-bit kernel and
# busybox, for the programs of the i386 build on a real frame buffer.
fb_kernel="$(apt-cache depends linux-image-686:i386 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-686\)\(:i386\)\{0,1\}$/\1/p' | head -n 1)"
if [ -n "$fb_kernel" ]; then
    for p in "$fb_kernel:i386" busybox-static:i386; do
        base="${p%%:*}"
        if ! ls "$guest_cache/${base}_"*_i386.deb >/dev/null 2>&1; then
            echo "setup: fetching $p into $guest_cache"
            (cd "$guest_cache" && $SUDO apt-get download "$p") ||
                echo "setup: $p could not be fetched; the framebuffer guest will be missing" >&2
        fi
    done
    $SUDO python3 "$(cd "$(dirname "$0")/.." && pwd)/testkit/guest/build_guest.py" --fb "$guest_cache" \
        >/dev/null || echo "setup: the framebuffer guest could not be made" >&2
else
    echo "setup: no 32-bit kernel package known to apt; the framebuffer guest will be missing" >&2
fi
