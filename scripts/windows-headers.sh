#!/usr/bin/env bash
# Makes the header folder of the Windows cross build: links to just the header-only libraries both
# builds share, from the host's Debian packages. The host's /usr/include as a whole must never reach
# mingw: its glibc and Linux headers would be taken instead of mingw's own.
# Usage: scripts/windows-headers.sh [folder]   (default build/windows/sysroot; headers in <folder>/include,
# the patched C++ library in <folder>/lib)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:-$root/build/windows/sysroot}
include="$dest/include"

# Asio (libasio-dev), nlohmann-json (nlohmann-json3-dev), fmt (libfmt-dev) and spdlog (libspdlog-dev)
# in their header-only forms, Boost.Beast and Boost.Asio (libboost-dev) for the panel server.
trees=(asio asio.hpp nlohmann fmt spdlog boost)

mkdir -p "$include"
for tree in "${trees[@]}"; do
  source="/usr/include/$tree"
  if [[ ! -e $source ]]; then
    echo "windows-headers: $source is missing (scripts/install-deps.sh build installs it)" >&2
    exit 1
  fi
  ln -sfn "$source" "$include/$tree"
done
# g++ 12 in C++23 mode makes std::type_info::operator== inline, while mingw's static libstdc++ still
# defines it out of line in tinfo.o, and the link fails on the duplicate. A copy of the library with
# only that one definition made weak lets the linker keep either (they are the same function), where
# --allow-multiple-definition would also hide duplicates of our own.
mkdir -p "$dest/lib"
libstdcxx=$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++.a)
if [[ ! -f $dest/lib/libstdc++.a || $libstdcxx -nt $dest/lib/libstdc++.a ]]; then
  x86_64-w64-mingw32-objcopy --weaken-symbol=_ZNKSt9type_infoeqERKS_ "$libstdcxx" "$dest/lib/libstdc++.a"
fi

# Anything else left from an earlier list goes, so a header dropped from the list is not found by
# accident.
for entry in "$include"/* ; do
  name=$(basename "$entry")
  keep=0
  for tree in "${trees[@]}"; do [[ $name == "$tree" ]] && keep=1; done
  [[ $keep == 1 ]] || rm -rf -- "$entry"
done
