#!/usr/bin/env bash
# Runs a command inside its own D-Bus session with an unlocked gnome-keyring Secret Service.
# HOME and XDG_RUNTIME_DIR point at fresh folders so nothing touches the user's real keyring.
set -euo pipefail
home=$(mktemp -d)
runtime=$(mktemp -d)
chmod 700 "$runtime"
trap 'rm -rf "$home" "$runtime"' EXIT
export HOME=$home XDG_RUNTIME_DIR=$runtime TEKURA_EXPECT_SECRET_SERVICE=1
unset DISPLAY
# gnome-keyring-daemon exits with the session bus; the inner exit code passes through.
dbus-run-session -- sh -c 'printf %s tekura-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' sh "$@"
