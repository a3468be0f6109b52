#!/usr/bin/env bash
# The real window under Xvfb: title, size, centring, minimum size, and the panel rendered inside it
# (its script ran and called the program). Usage: window_test.sh <tekura-printer> <artifact-folder>
set -euo pipefail

check() {
  SPDLOG_LEVEL=debug "$work/tekura-printer" >"$work/out.txt" 2>"$work/err.txt" &
  pid=$!
  trap 'kill $pid 2>/dev/null || true' EXIT
  fail() { echo "FAIL: $*"; echo "--- program output"; cat "$work/out.txt" "$work/err.txt"; exit 1; }

  for _ in $(seq 1 200); do
    xwininfo -name "Tekura Printer" >"$work/win.txt" 2>/dev/null && break
    sleep 0.1
  done
  [[ -s $work/win.txt ]] || fail "no window titled Tekura Printer"
  # The window can be found by name a moment before it is placed (a busy machine shows it at 0,0).
  for _ in $(seq 1 50); do
    grep -q "Absolute upper-left X:  *90$" "$work/win.txt" && grep -q "Absolute upper-left Y:  *40$" "$work/win.txt" && break
    sleep 0.1
    xwininfo -name "Tekura Printer" >"$work/win.txt" 2>/dev/null || true
  done
  width=$(awk '/Width:/ {print $2}' "$work/win.txt")
  height=$(awk '/Height:/ {print $2}' "$work/win.txt")
  x=$(awk '/Absolute upper-left X:/ {print $4}' "$work/win.txt")
  y=$(awk '/Absolute upper-left Y:/ {print $4}' "$work/win.txt")
  [[ $width == 1100 && $height == 720 ]] || fail "size ${width}x${height}, want 1100x720"
  [[ $x == 90 && $y == 40 ]] || fail "position $x,$y, want centred at 90,40 on 1280x800"

  # The page's script talks to the program as soon as it renders.
  for _ in $(seq 1 300); do
    grep -q "Comando del panel: app_version" "$work/out.txt" && grep -q "Comando del panel: load_config" "$work/out.txt" && break
    sleep 0.1
  done
  grep -q "Comando del panel: load_config" "$work/out.txt" || fail "the panel never called the program"
  sleep 1.5  # let the first frame with the loaded data paint
  import -window root "$artifacts/window.png"
  # The panel paints its near-black background; an empty or failed web view stays white.
  centre=$(convert "$artifacts/window.png" -crop 1x1+640+400 -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info:)
  IFS=, read -r r g b <<<"$centre"
  (( r < 60 && g < 60 && b < 60 )) || fail "centre pixel $centre is not the panel's dark background"

  wid=$(xdotool search --name "Tekura Printer" | head -1)
  xdotool windowsize "$wid" 500 400
  sleep 0.5
  xwininfo -id "$wid" >"$work/win2.txt"
  width=$(awk '/Width:/ {print $2}' "$work/win2.txt")
  height=$(awk '/Height:/ {print $2}' "$work/win2.txt")
  (( width >= 900 && height >= 600 )) || fail "shrunk to ${width}x${height}, minimum is 900x600"
  echo "window ok: 1100x720 at 90,40, panel rendered, minimum ${width}x${height}"

  # A second start on the same settings runs no agent of its own: its window shows the running
  # copy's panel (the page it loads calls the first copy), and closing it leaves the first running.
  SPDLOG_LEVEL=debug "$work/tekura-printer" >"$work/out2.txt" 2>"$work/err2.txt" &
  second=$!
  trap 'kill $pid $second 2>/dev/null || true' EXIT
  for _ in $(seq 1 300); do
    (( $(grep -c "Comando del panel: load_config" "$work/out.txt") >= 2 )) && break
    sleep 0.1
  done
  (( $(grep -c "Comando del panel: load_config" "$work/out.txt") >= 2 )) || fail "the second start's window did not show the running copy's panel"
  (( $(xdotool search --name "Tekura Printer" | wc -l) >= 2 )) || fail "the second start opened no window"
  grep -q "Panel en" "$work/out2.txt" && fail "the second start served a panel of its own"
  kill "$second"
  wait "$second" || fail "the second start did not end cleanly with its window"
  kill -0 "$pid" 2>/dev/null || fail "the first copy ended with the second start's window"
  echo "hand-over ok: a second start's window shows the running copy's panel"
}
if [[ ${1:-} == --inside ]]; then
  work=$2 artifacts=$3
  check
  exit 0
fi

program=$1
artifacts=$2
mkdir -p "$artifacts"
work=$(mktemp -d)
# WebKit may still start an accessibility bus of its own; end what was started under our folder.
cleanup() {
  for pid in $(pgrep -f "$work/run/at-spi" || true); do kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cp "$program" "$work/tekura-printer"
cp "$(dirname "$program")/tekura-window.so" "$work/"
# No accessibility bus: it would outlive the program as a stray dbus-daemon.
export HOME=$work/home XDG_RUNTIME_DIR=$work/run NO_AT_BRIDGE=1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
xvfb-run -a -s '-screen 0 1280x800x24' "$0" --inside "$work" "$artifacts"
