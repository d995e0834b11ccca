#!/usr/bin/env bash
# Installs every Debian package the build and the tests need.
# Idempotent: packages that are already present are not fetched again.
set -euo pipefail

packages=(
    # build
    build-essential cmake ninja-build pkg-config
    libgtest-dev libgmock-dev
    zlib1g-dev libpng-dev libicu-dev libfreetype-dev libmspack-dev
    # independent renderer the graphics tests compare the drawing with
    libpixman-1-dev
    # sources of the font resources: bitmap faces rendered into the QVB file,
    # the Type 1 faces with their AFM metrics
    xfonts-100dpi xfonts-base fonts-urw-base35
    # test oracles and fixture makers
    python3 util-linux fdisk gdisk parted e2fsprogs dosfstools mtools ntfs-3g
    xfsprogs jfsutils reiserfsprogs mdadm ldmtool libhivex-bin
    xorriso genisoimage cabextract zip unzip libxml2-utils icu-devtools
    libc-bin coreutils file x11-common openssl qpdf pigz
)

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
