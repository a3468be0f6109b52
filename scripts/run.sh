#!/usr/bin/env bash
# Installs what is missing, builds the agent and runs it: the window when a display exists,
# otherwise the panel served to a browser on this computer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh run

build=${TEKURA_BUILD_DIR:-build/release}
settings=()
# The administrator PIN, when given, goes into the build (set but empty removes it); otherwise the
# build folder keeps the one it was configured with.
if [[ -n ${TEKURA_ADMIN_PIN+set} ]]; then
  settings+=("-DTEKURA_ADMIN_PIN=$TEKURA_ADMIN_PIN")
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTEKURA_BUILD_TESTS=OFF "${settings[@]}" >/dev/null
cmake --build "$build"
exe="$build/src/app/tekura-printer"
if [[ ! -x $exe ]]; then
  echo "El programa del agente (tekura-printer) todavía no existe en esta versión; la biblioteca y las pruebas sí se construyeron."
  exit 0
fi
exec "$exe" "$@"
