#!/usr/bin/env bash
# Builds the control panel into the given folder (called by the build; installs node modules when
# package-lock.json changed since the last install).
set -euo pipefail
out=$1
cd "$(dirname "$0")/../ui"
if [[ ! -d node_modules || package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
node_modules/.bin/vite build --outDir "$out" --emptyOutDir --logLevel warn
