#!/usr/bin/env bash
# Builds the Linux package: build/package/tekura-printer_<version>_amd64.deb from a release build
# (build/package-build) with Debian's hardening flags, through CPack. Extra arguments go to the
# configure step (build settings such as -DTEKURA_DEFAULT_BACKEND_URL=...).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh package

build=${TEKURA_PACKAGE_BUILD_DIR:-build/package-build}
out=${TEKURA_PACKAGE_DIR:-build/package}
# Debian's own flags for what it ships: stack protector, fortified calls, read-only relocations,
# immediate binding. They are read on the first configure of the build folder.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
export CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
export LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTEKURA_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr "$@" >/dev/null
cmake --build "$build" --target tekura-printer tekura-window tekura_package_docs
mkdir -p "$out"
rm -f "$out"/tekura-printer_*.deb
[[ $build = /* ]] || build="$root/$build"
rm -rf "$build/cpack"
(cd "$build" && cpack -G DEB -B "$build/cpack" >/dev/null)
deb=$(ls "$build"/cpack/tekura-printer_*_amd64.deb)
mv -f "$deb" "$out/"
echo "Paquete: $out/$(basename "$deb") ($(du -h "$out/$(basename "$deb")" | cut -f1))"
# Debian's policy checker: errors fail the build; warnings are listed (see README for the ones kept).
lintian --fail-on error --tag-display-limit 0 "$out/$(basename "$deb")"
