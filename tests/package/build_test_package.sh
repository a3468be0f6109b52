#!/usr/bin/env bash
# Packs the test build folder into a .deb, as `make package` does from a release build but without
# its separate compile: the fixture the package tests share. Fast compression, since only the tests
# read it.  Usage: build_test_package.sh <build folder> <output folder>
set -euo pipefail
build=$1 out=$2
rm -rf "$out"
mkdir -p "$out"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out/cpack" -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip >/dev/null
mv "$out"/cpack/*.deb "$out/"
rm -rf "$out/cpack"
ls "$out"/*.deb
