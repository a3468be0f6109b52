#!/usr/bin/env bash
# The user service runs with PrivateUsers=yes: in a user namespace of its own where only the user's
# uid is mapped. Without a user manager here (no systemd), this plays that part with
# `unshare --map-current-user` and checks, from inside, what the agent needs from outside it: the
# Secret Service on the session bus, CUPS's socket, and the owner of the panel's listening socket
# (how a second start finds the running agent's panel instead of starting another).
# Usage: service_sandbox_test.sh <program> <source root> <cups folder>
set -euo pipefail
program=$1
root=$2
cups=$3
fail() { echo "service sandbox: $*" >&2; exit 1; }
inside() { unshare --map-current-user "$@"; }
# A system that lets no user make a user namespace cannot run the service this way either.
if ! unshare --map-current-user true 2>/dev/null; then
  echo "service sandbox: skipped, this system makes no user namespaces"
  exit 77
fi

work=$(mktemp -d)
agent=
cleanup() {
  if [[ -n $agent ]]; then kill "$agent" 2>/dev/null || true; wait "$agent" 2>/dev/null || true; fi
  "$root/scripts/cups-test-service.sh" stop "$cups" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# CUPS: a private scheduler, reached through its socket from inside.
"$root/scripts/cups-test-service.sh" start "$cups" >/dev/null
export CUPS_SERVER=$cups/cups.sock
[[ $(inside lpstat -r) == "scheduler is running" ]] || fail "CUPS is not reachable from inside the namespace"

# The Secret Service: a secret stored from inside is read back from outside, and the other way.
"$root/scripts/with-secret-service.sh" sh -c '
  printf uno | unshare --map-current-user secret-tool store --label=t service tekura-sandbox k 1 &&
  [ "$(secret-tool lookup service tekura-sandbox k 1)" = uno ] &&
  printf dos | secret-tool store --label=t service tekura-sandbox k 2 &&
  [ "$(unshare --map-current-user secret-tool lookup service tekura-sandbox k 2)" = dos ]' ||
  fail "the Secret Service is not usable from inside the namespace"

# The panel: an agent started inside; a second start, also inside, finds it as this user's.
mkdir -p "$work/home" "$work/run" "$work/app"
chmod 700 "$work/run"
cp "$program" "$work/app/tekura-printer"
export HOME=$work/home XDG_RUNTIME_DIR=$work/run DISPLAY= WAYLAND_DISPLAY= DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
# unshare itself, not a function around it, so that $! is the agent (unshare execs it) and the clean-up
# ends it rather than a subshell that leaves it behind.
unshare --map-current-user "$work/app/tekura-printer" --headless >"$work/first.txt" 2>&1 &
agent=$!
for _ in $(seq 200); do [[ -s $work/run/tekura-printer/panel-url ]] && break; sleep 0.05; done
[[ -s $work/run/tekura-printer/panel-url ]] || fail "the agent inside never served its panel: $(cat "$work/first.txt")"
url=$(head -1 "$work/run/tekura-printer/panel-url")
second=$(timeout 20 unshare --map-current-user "$work/app/tekura-printer" --open-panel --headless 2>&1) ||
  fail "the second start failed: $second"
grep -q "^Panel: ${url%%\?*}" <<<"$second" || fail "the second start did not find the running panel: $second"
grep -q "Ningún agente de este usuario" <<<"$second" && fail "the second start took the panel for someone else's"
echo "service sandbox: keyring, CUPS and the panel work inside a user namespace"
