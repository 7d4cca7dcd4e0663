#!/usr/bin/env bash
# Installs the Debian packages Glassmere needs to build, run and test.
# Idempotent: only missing packages are installed, and apt-get update runs
# only when something has to be installed.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  zlib1g-dev libdeflate-dev libisal-dev libpng-dev libjpeg62-turbo-dev libopenjp2-7-dev
  qt6-base-dev libqt6printsupport6 libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  python3 python3-pil python3-numpy imagemagick
  xvfb xauth ccache giflib-tools libtiff-tools netpbm libopenjp2-tools
  inkscape
  desktop-file-utils appstream dpkg-dev groff-base
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
