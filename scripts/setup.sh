#!/usr/bin/env bash
# Installs every Debian package the build and the tests need.
# Idempotent: packages that are already present are not fetched again.
set -euo pipefail

packages=(
    # build
    build-essential cmake ninja-build pkg-config
    libgtest-dev libgmock-dev
    zlib1g-dev libpng-dev libicu-dev libfreetype-dev libmspack-dev
    # whole-chunk deflate and inflate of the archives (zlib streams)
    libdeflate-dev
    # independent renderer the graphics tests compare the drawing with
    libpixman-1-dev
    # sources of the font resources: bitmap faces rendered into the QVB file,
    # the Type 1 faces with their AFM metrics
    xfonts-100dpi xfonts-base fonts-urw-base35
    # test oracles and fixture makers
    python3 util-linux fdisk gdisk parted e2fsprogs dosfstools mtools ntfs-3g exfatprogs
    xfsprogs jfsutils reiserfsprogs reiser4progs mdadm ldmtool libhivex-bin attr
    xorriso fuseiso genisoimage cabextract zip unzip libxml2-utils icu-devtools
    # UDF sessions judged and extracted by outside readers
    udftools 7zip
    # PNG fixtures and the check of the PNG pictures the toolkit writes
    python3-pil pngcheck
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
    # the fuzz targets: clang with libFuzzer and the sanitizer runtimes
    clang libclang-rt-14-dev
    # the formatting check
    clang-format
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

if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all packages present"
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
