#!/usr/bin/env bash
# Installs every Debian package Korvel builds, tests or benchmarks with.
# Idempotent: quiet and quick when everything is already present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-dev python3
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libopenjp2-7-dev libcurl4-openssl-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  libwebp-dev libheif-dev libjxl-dev
  liblcms2-dev liblcms2-utils icc-profiles-free colord-data
  qt6-base-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  imagemagick libtiff-tools libjpeg-turbo-progs pngcheck netpbm libimage-exiftool-perl giflib-tools libopenjp2-tools ffmpeg
  graphicsmagick libvips-tools
  webp libheif-examples libavif-bin libjxl-tools
  ghostscript poppler-utils qpdf dcmtk jq
  libcairo2-dev libfontconfig1-dev fonts-dejavu-core fonts-urw-base35
  xvfb xauth desktop-file-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}" >&2
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
