#!/usr/bin/env bash
# Cross-builds the Windows program and its per-user installer with mingw-w64 and NSIS:
#   build/windows/Tekura_Printer.exe and build/windows/Tekura_Printer_Setup.exe
# Extra arguments go to the cross build's configure step (build settings such as
# -DTEKURA_DEFAULT_BACKEND_URL=...). Environment:
#   TEKURA_WINDOWS_BUILD_DIR  the cross build folder (default build/windows/release)
#   TEKURA_WINDOWS_OUT        where the two files go (default build/windows)
#   TEKURA_HOST_BUILD_DIR     a host build of this tree that has (or can build) page-embedder
#                             (default build/host-tools, configured here when missing)
#   TEKURA_WINDOWS_TARGETS    extra cross-build targets (the test suite builds its test programs)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh windows

build=${TEKURA_WINDOWS_BUILD_DIR:-build/windows/release}
out=${TEKURA_WINDOWS_OUT:-build/windows}
host=${TEKURA_HOST_BUILD_DIR:-build/host-tools}

# The page embedder runs at build time, so it is the host's program.
if [[ ! -f $host/CMakeCache.txt ]]; then
  cmake -S . -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTEKURA_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$host" --target page-embedder >/dev/null
embedder=$(cd "$host" && pwd)/tools/page-embedder/page-embedder

scripts/windows-headers.sh build/windows/sysroot
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DTEKURA_WINDOWS_SYSROOT="$root/build/windows/sysroot" -DTEKURA_PAGE_EMBEDDER="$embedder" \
  -DTEKURA_BUILD_TESTS=OFF "$@" >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" --target tekura-printer ${TEKURA_WINDOWS_TARGETS:-}

mkdir -p "$out"
x86_64-w64-mingw32-strip -o "$out/Tekura_Printer.exe" "$build/src/app/Tekura_Printer.exe"
version=$(sed -n 's/^project(tekura_printer VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# The installer wears the program's own icon, made by the cross build from the panel's logo.
makensis -V2 -DVERSION="$version" -DPROGRAM="$(cd "$out" && pwd)/Tekura_Printer.exe" \
  -DICON="$(cd "$build" && pwd)/windows-resources/Tekura_Printer.ico" \
  -DOUTFILE="$(cd "$out" && pwd)/Tekura_Printer_Setup.exe" packaging/windows/installer.nsi
chmod +x "$out/Tekura_Printer_Setup.exe"
echo "Windows: $out/Tekura_Printer.exe ($(du -h "$out/Tekura_Printer.exe" | cut -f1)), $out/Tekura_Printer_Setup.exe ($(du -h "$out/Tekura_Printer_Setup.exe" | cut -f1))"
