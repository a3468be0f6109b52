#!/usr/bin/env bash
# Installs what is missing, builds the test configuration (every address on loopback) and runs
# every test. Extra arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh test

build=${TEKURA_TEST_BUILD_DIR:-build/test}
sanitize=${TEKURA_SANITIZE:-OFF}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEKURA_SANITIZE="$sanitize" -DCMAKE_INSTALL_PREFIX=/usr \
  -DTEKURA_DEFAULT_BACKEND_URL=http://127.0.0.1:1/api \
  -DTEKURA_DEFAULT_SUPABASE_URL=http://127.0.0.1:1 \
  -DTEKURA_PUBLIC_DOWNLOAD_URL=http://127.0.0.1:1/downloads \
  -DTEKURA_UPDATE_STORAGE_URL=http://127.0.0.1:1/storage \
  -DTEKURA_ADMIN_PIN=2468 \
  -DTEKURA_KEEP_LOOPBACK_UPDATE_URLS=ON >/dev/null
cmake --build "$build"
if [[ $sanitize == thread ]]; then
  # glib (under libsecret) is not instrumented: its own threads' races are noise, ours are not.
  export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp halt_on_error=0 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
fi
# Two cores: keep at most two test programs running at once.
ctest --test-dir "$build" --output-on-failure -j2 "$@"

# The release package itself, from a release build of its own (several minutes more): the same
# static checks and unpacked runs as the test build's package, plus lintian (in scripts/package.sh).
if [[ ${TEKURA_TEST_PACKAGE:-0} == 1 ]]; then
  scripts/package.sh
  tests/package/check_package.sh build/package
  TEKURA_DEB_DIR=build/package "$build/tests/tekura_package_tests"
fi

# The Windows program: cross-built and run under wine (TEKURA_TEST_WINDOWS=0 leaves it out).
if [[ ${TEKURA_TEST_WINDOWS:-1} == 1 ]]; then
  TEKURA_HOST_BUILD_DIR=$build scripts/test-windows.sh
fi

if [[ -f ui/package.json && -x scripts/test-ui.sh ]]; then
  scripts/test-ui.sh
fi
