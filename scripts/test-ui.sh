#!/usr/bin/env bash
# Control panel checks: installs the locked packages when needed, typechecks, runs Vitest, builds
# ui/dist and runs the browser tests against the built panel.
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
  node --test --test-concurrency=1 e2e/
else
  echo "test-ui: /usr/bin/chromium missing or TEKURA_SKIP_E2E=1, browser tests skipped"
fi
