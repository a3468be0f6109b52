#!/usr/bin/env bash
# Control panel checks: installs the locked packages when needed, typechecks, runs Vitest, builds
# ui/dist and runs the browser tests: against the real agent (with the fake backend and virtual
# printers of the C++ build that scripts/test.sh made) and against the stand-in panel server.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root/ui"

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  "$root/scripts/install-deps.sh" test
fi

# Reinstall only when node_modules is missing or older than the lock file.
stamp=node_modules/.package-lock.json
if [[ ! -f $stamp || package-lock.json -nt $stamp ]]; then
  npm ci --no-audit --no-fund
fi

npm run --silent typecheck
npx vitest run
npx vite build

if [[ -x /usr/bin/chromium && ${TEKURA_SKIP_E2E:-0} != 1 ]]; then
  build=${TEKURA_TEST_BUILD_DIR:-build/test}
  [[ $build = /* ]] || build="$root/$build"
  export TEKURA_PROGRAM="$build/src/app/tekura-printer"
  export TEKURA_FAKE_BACKEND="$build/tools/fake-backend/fake-backend"
  export TEKURA_VIRTUAL_PRINTER="$build/tools/virtual-printer/virtual-printer"
  # The test build trusts this key's signatures on update manifests.
  export TEKURA_UPDATE_SIGNING_KEY="$build/update-keys/release.key"
  for exe in "$TEKURA_PROGRAM" "$TEKURA_FAKE_BACKEND" "$TEKURA_VIRTUAL_PRINTER"; do
    if [[ ! -x $exe ]]; then
      echo "test-ui: $exe is missing; build $build first (scripts/test.sh does)" >&2
      exit 1
    fi
  done
  node --test --test-concurrency=1 e2e/
else
  echo "test-ui: /usr/bin/chromium missing or TEKURA_SKIP_E2E=1, browser tests skipped"
fi
