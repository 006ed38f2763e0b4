#!/usr/bin/env bash
# Builds ImageMagick 7 from a source folder into a private prefix (Q16 HDRI, Magick++, with the
# TIFF, JPEG, PNG, zlib and XML delegates of the system's -dev packages, as distributions build
# it: without XML, ImageMagick 7 drops every XMP packet it reads), configures tiffnorm
# against it through pkg-config in a build folder of its own, and runs the whole suite there.
# Not part of `make test`: it needs ImageMagick's source, which that target cannot fetch.
#
#   scripts/test-imagemagick7.sh IM7-SOURCE [PREFIX] [BUILD]
#
# PREFIX defaults to ./im7-prefix and BUILD to ./build-im7. A prefix that already holds
# Magick++ 7 is used as it is; remove it to rebuild. JOBS sets the parallel jobs (nproc).
set -euo pipefail

if [ $# -lt 1 ] || [ ! -x "$1/configure" ]; then
  echo "usage: $0 IMAGEMAGICK7-SOURCE-FOLDER [PREFIX] [BUILD-FOLDER]" >&2
  echo "(the folder of an ImageMagick 7.1 release, holding its configure script)" >&2
  exit 2
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
source=$(cd "$1" && pwd)
prefix=$(mkdir -p "${2:-$repo/im7-prefix}" && cd "${2:-$repo/im7-prefix}" && pwd)
build=${3:-$repo/build-im7}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
sudo=$([ "$(id -u)" = 0 ] || echo sudo)

# What ImageMagick's build needs besides what `make test` installs.
missing=""
for package in g++ make cmake pkg-config libtiff-dev libjpeg-dev libpng-dev zlib1g-dev \
  libxml2-dev libgtest-dev groff-base parallel; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing="$missing $package"
done
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
fi

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
if ! pkg-config --atleast-version=7 Magick++ 2>/dev/null; then
  echo "== Building ImageMagick 7 from $source into $prefix"
  (
    cd "$source"
    ./configure --prefix="$prefix" --with-quantum-depth=16 --enable-hdri \
      --with-magick-plus-plus --enable-shared --disable-static --disable-docs \
      --with-tiff --with-jpeg --with-png --with-zlib \
      --without-perl --without-x --without-fontconfig --without-freetype --without-lcms \
      --with-xml --without-openexr --without-webp --without-heic --without-jxl \
      --without-raw --without-djvu --without-fftw --without-gvc --without-lqr \
      --without-openjp2 --without-rsvg --without-wmf --without-zstd --without-lzma \
      --without-bzlib --without-zip --without-jbig --without-dps --without-pango \
      --without-raqm --without-gslib
    make -j "$jobs"
    make install
  )
fi
echo "== tiffnorm against Magick++ $(pkg-config --modversion Magick++) from $prefix, in $build"

cmake -S "$repo" -B "$build" -DTIFFNORM_WERROR=ON -DTIFFNORM_TESTS=ON
cmake --build "$build" -j "$jobs"
# The suite must run against the private ImageMagick, not the system's.
if ! grep -q "^MAGICKXX_VERSION:INTERNAL=7\." "$build/CMakeCache.txt"; then
  echo "$build is not configured against ImageMagick 7" >&2
  exit 1
fi
ctest --test-dir "$build" --output-on-failure -j "$jobs"
