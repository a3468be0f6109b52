#!/usr/bin/env bash
# The newcomers' demo (`make demo`): installs what is missing, builds the agent and its loopback
# stand-ins, then runs ui/demo/demo.mjs: fake backend, cash-desk and kitchen virtual printers with
# readable previews, the configured agent, the panel and a few sample orders. Ctrl-C stops it all.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh demo

build=${TEKURA_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTEKURA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tekura-printer tekura_fake_backend virtual-printer
[[ $build = /* ]] || build="$root/$build"
export TEKURA_PROGRAM="$build/src/app/tekura-printer"
export TEKURA_FAKE_BACKEND="$build/tools/fake-backend/fake-backend"
export TEKURA_VIRTUAL_PRINTER="$build/tools/virtual-printer/virtual-printer"

# The demo's helpers live beside the browser tests and need no packages of their own.
exec node ui/demo/demo.mjs
