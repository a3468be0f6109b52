#!/usr/bin/env bash
# The real Windows program under wine, as a shop gets it: a silent per-user install, a start with the
# command line the installer left for the user's sign-in, driven over its panel server (settings saved
# with a printer on loopback, the agent started, a job from the stand-in backend printed on a virtual
# printer, the settings file beside the executable), then the uninstaller; the sign-in start follows
# the installer's option at each install and goes with the uninstaller. The backend and the printer
# are the host's programs on loopback.
# Then a self-update of the installed copy from a signed manifest, after an unsigned and a
# foreign-signed one were refused.
# Usage: installed_program_test.sh <Tekura_Printer_Setup.exe> <host build folder> <marker program>
# (the marker program stands in for Microsoft Edge: it records the command line it was given).
# Needs WINEPREFIX set to a prepared throw-away prefix (scripts/test-windows.sh does that).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
setup=$1
host=$2
# The throw-away signing keys the cross build trusts (scripts/test-windows.sh shares the host's).
keys=$(cd "$host" && pwd)/update-keys
marker=$3
: "${WINEPREFIX:?needs a wine prefix}"
: "${DISPLAY:?needs a display (Xvfb): the windows and the notification area of wine}"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "installed_program_test: $*" >&2
  for log in "$work"/*.log; do [[ -f $log ]] && { echo "--- $log" >&2; tail -n 40 "$log" >&2; }; done
  exit 1
}
wait_for() {  # wait_for <seconds> <command...>
  local limit=$1
  shift
  for ((i = 0; i < limit * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# The sign-in start: the command line in the user's Run key, empty when there is none.
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
run_command() { wine reg query "$run_key" /v 'Tekura Printer' 2>/dev/null | tr -d '\r' | sed -n 's/^ *Tekura Printer *REG_SZ *//p'; }
silent_install() {  # silent_install <log name> [installer options...]
  local log=$1
  shift
  wine "$setup" /S "$@" >"$work/$log.log" 2>&1 || fail "the installer failed ($*)"
}
installed="$WINEPREFIX/drive_c/users/${USER:-$(id -un)}/AppData/Local/Programs/Tekura Printer"

# 1. Silent install into the user's own programs folder. A sign-in option other than 0 or 1 stops the
# installer before it writes anything; without the option a first install starts at sign-in.
refused=0
wine "$setup" /S /AUTOSTART=si >"$work/bad-option.log" 2>&1 || refused=$?
[[ $refused -eq 2 ]] || fail "an unknown /AUTOSTART value ended with status $refused, not 2"
[[ ! -e $installed && -z $(run_command) ]] || fail "an unknown /AUTOSTART value still installed"
start=$(date +%s.%N)
silent_install setup
[[ -f $installed/Tekura_Printer.exe ]] || fail "no program in $installed"
[[ -f $installed/unins000.exe ]] || fail "no uninstaller beside the program"
awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "silent install: %.1f s\n", b - a }'
sign_in=$(run_command)
# The path is quoted: it has a space ("Tekura Printer").
[[ $sign_in =~ ^\"([A-Z]:\\[^\"]+)\"\ (.*)$ ]] || fail "no quoted program in the sign-in start: '$sign_in'"
sign_in_program=${BASH_REMATCH[1]}
read -ra sign_in_args <<<"${BASH_REMATCH[2]}"
[[ ${sign_in_args[*]} == --headless ]] || fail "the sign-in start is not headless: '$sign_in'"
[[ $(winepath -u "$sign_in_program" 2>/dev/null) -ef $installed/Tekura_Printer.exe ]] ||
  fail "the sign-in start names another program: '$sign_in'"

# 2. The stand-in backend and a virtual printer on loopback.
"$host/tools/fake-backend/fake-backend" --port 0 >"$work/backend.out" 2>"$work/backend.log" &
pids+=($!)
wait_for 10 test -s "$work/backend.out" || fail "the backend did not start"
backend="http://127.0.0.1:$(head -n1 "$work/backend.out")"
"$host/tools/virtual-printer/virtual-printer" --dir "$work/printer" --port 0 >"$work/printer.out" 2>"$work/printer.log" &
pids+=($!)
wait_for 10 grep -q '^listening ' "$work/printer.out" || fail "the printer did not start"
printer=$(sed -n 's/^listening //p' "$work/printer.out")
curl -fsS -X POST "$backend/__control/login" -H 'Content-Type: application/json' \
  -d '{"email":"cocina@shop.test","password":"s3creta","empresa_id":"emp-1"}' >/dev/null

# 3. The window: Edge's app window on the panel's address, found where Windows finds Edge (App
# Paths). Edge itself cannot run under wine, so a stand-in registered in its place records how it
# was started and ends at once, as an Edge does that hands the window to a browser already open on
# the panel's profile; with msedge.exe.hang beside it, it stays, as an open window does.
edge=$WINEPREFIX/drive_c/edge
mkdir -p "$edge"
cp "$marker" "$edge/msedge.exe"
app_paths='HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe'
wine reg add "$app_paths" /ve /d 'C:\edge\msedge.exe' /f >/dev/null 2>&1 || fail "cannot register the Edge stand-in"

# The icon of a start without a window, in wine's notification area on the test display (empty
# still: a killed copy leaves its icon there): a double click on it, and "Abrir panel" in its menu,
# open the window on that copy's panel. The screenshots stay in $TEKURA_WINE_SHOTS (the tray, and
# its menu open).
shots=${TEKURA_WINE_SHOTS:-$work}
mkdir -p "$shots"
rm -f "$edge/msedge.exe.ran"
wine "$installed/Tekura_Printer.exe" --headless >"$work/tray.log" 2>&1 &
headless=$!
pids+=("$headless")
wait_for 30 grep -q '^Panel: ' "$work/tray.log" || fail "the headless start serves no panel"
tray_panel=$(sed -n 's/^Panel: \(http[^ ]*\) .*/\1/p' "$work/tray.log" | head -1)
wine_tray() { xdotool search --onlyvisible --name "Wine System Tray" 2>/dev/null | head -1; }
wait_for 30 test -n "$(wine_tray)" || fail "wine's notification area shows no icon"
eval "$(xdotool getwindowgeometry --shell "$(wine_tray)")"  # X, Y, WIDTH, HEIGHT
import -window root -crop "$((WIDTH + 8))x$((HEIGHT + 8))+$((X - 4))+$((Y - 4))" +repage "$shots/wine-tray.png" ||
  fail "no screenshot of the tray"
[[ ! -e $edge/msedge.exe.ran ]] || fail "a start without a window opened one"
icon_x=$((X + HEIGHT / 2)) icon_y=$((Y + HEIGHT / 2))  # the first icon's middle
xdotool mousemove "$icon_x" "$icon_y" click --repeat 2 --delay 80 1
wait_for 30 test -s "$edge/msedge.exe.ran" || fail "a double click on the icon opened no window"
[[ $(cat "$edge/msedge.exe.ran") == *"\"--app=${tray_panel}?token="* ]] ||
  fail "the icon's window is not its copy's panel ($tray_panel): $(cat "$edge/msedge.exe.ran")"
rm -f "$edge/msedge.exe.ran"
# The menu is a window of its own that shows below the pointer; its first entry is "Abrir panel".
# A busy machine may show it late or drop the click while it draws: the right click is tried again.
# (Keys reach the menu only when wine gave it the keyboard's focus, which it does not always.)
menu_geometry() {  # MENU_X, MENU_Y… of window $1; 0 when it went meanwhile
  MENU_X=0 MENU_Y=0
  eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null | sed 's/^/MENU_/')"
}
icon_menu() {  # the visible window, other than the desktop and the tray, that holds the pointer's spot
  local w
  for w in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
    menu_geometry "$w"
    ((MENU_X > 0 && MENU_X <= icon_x + 4 && MENU_Y > icon_y - 4 && MENU_Y <= icon_y + 20)) && { echo "$w"; return 0; }
  done
  return 1
}
for attempt in 1 2 3; do
  xdotool mousemove "$icon_x" "$icon_y" click 3
  wait_for 10 icon_menu >/dev/null || continue
  menu_geometry "$(icon_menu)"
  ((MENU_X > 0)) || continue
  ((attempt > 1)) || import -window root -crop "260x110+$((X - 4))+$((Y - 4))" +repage "$shots/wine-tray-menu.png" || true
  xdotool mousemove "$((MENU_X + 30))" "$((MENU_Y + 10))"
  sleep 0.3
  xdotool click 1
  wait_for 10 test -s "$edge/msedge.exe.ran" && break
  xdotool key Escape
done
test -s "$edge/msedge.exe.ran" || fail "\"Abrir panel\" in the icon's menu opened no window"
[[ $(cat "$edge/msedge.exe.ran") == *"\"--app=${tray_panel}?token="* ]] ||
  fail "\"Abrir panel\" opened another panel: $(cat "$edge/msedge.exe.ran")"
kill "$headless"
wait "$headless" 2>/dev/null || true
rm -f "$edge/msedge.exe.ran"
echo "tray: the icon shows in wine's notification area; a double click and \"Abrir panel\" open its panel"

wine "$installed/Tekura_Printer.exe" >"$work/window.log" 2>&1 &
windowed=$!
pids+=("$windowed")
wait_for 60 test -s "$edge/msedge.exe.ran" || fail "Edge was not started"
edge_line=$(cat "$edge/msedge.exe.ran")
[[ $edge_line == *'"--app=http://127.0.0.1:'*'/?token='* ]] || fail "Edge got no panel address: $edge_line"
[[ $edge_line == *'--user-data-dir='*'Tekura Printer\panel-window"'* ]] || fail "Edge got no profile of its own: $edge_line"
[[ $edge_line == *' --window-size=1100,720'* ]] || fail "Edge got no window size: $edge_line"
# The window went to another browser process, not away: the copy keeps running and serving.
wait_for 30 grep -q '^Panel: ' "$work/window.log" || fail "the program did not go on serving its panel"
sleep 2
kill -0 "$windowed" 2>/dev/null || fail "the program ended when its Edge handed the window away"
[[ $edge_line =~ --app=(http://127\.0\.0\.1:[0-9]+)/ ]] || fail "odd Edge line: $edge_line"
first_panel=${BASH_REMATCH[1]}
# A second start on the same settings runs no agent: its window is the running copy's panel, and
# without a window it names that panel; both end at once with status 0.
rm -f "$edge/msedge.exe.ran"
timeout 60 wine "$installed/Tekura_Printer.exe" >"$work/second.log" 2>&1 || fail "the second start did not end"
[[ $(cat "$edge/msedge.exe.ran" 2>/dev/null) == *"\"--app=$first_panel/?token="* ]] ||
  fail "the second start's window is not the running copy's panel: $(cat "$edge/msedge.exe.ran" 2>/dev/null)"
timeout 60 wine "$installed/Tekura_Printer.exe" --headless >"$work/second.log" 2>&1 || fail "the second headless start failed"
grep -q "^Panel: $first_panel/ " "$work/second.log" || fail "the hand-over names another panel: $(cat "$work/second.log")"
kill "$windowed"
wait "$windowed" 2>/dev/null || true
# An Edge that stays open belongs to its copy: it ends with it, also when the copy is killed.
touch "$edge/msedge.exe.hang"
rm -f "$edge/msedge.exe.ran"
wine "$installed/Tekura_Printer.exe" >"$work/window2.log" 2>&1 &
windowed=$!
pids+=("$windowed")
wait_for 60 test -s "$edge/msedge.exe.ran" || fail "Edge was not started again"
pgrep -f 'edge.msedge[.]exe' >/dev/null || fail "the staying Edge stand-in is not running"
sleep 1
kill -0 "$windowed" 2>/dev/null || fail "the program ended while its window was open"
kill -9 "$windowed"
wait "$windowed" 2>/dev/null || true
wait_for 30 bash -c '! pgrep -f "edge.msedge[.]exe" >/dev/null' || fail "the killed copy's Edge was left running"
rm -f "$edge/msedge.exe.hang"
echo "window: a handed-away window leaves the agent running; a second start shows its panel; Edge ends with its copy"


# 4. The installed program started as at sign-in (headless), its output kept in a file: its first line
# names the panel without the token, which only the user's own panel-url file holds.
wine "$sign_in_program" "${sign_in_args[@]}" >"$work/program.log" 2>&1 &
program=$!
pids+=("$program")
wait_for 60 grep -q '^Panel: ' "$work/program.log" || fail "no panel line"
panel_line=$(grep -m1 '^Panel: ' "$work/program.log")
[[ $panel_line =~ ^Panel:\ (http://127\.0\.0\.1:[0-9]+)/\ \(el\ token\ de\ acceso\ no\ se\ muestra\ aquí:.*panel-url\) ]] ||
  fail "odd panel line: $panel_line"
panel=${BASH_REMATCH[1]}
url_file=$(find "$WINEPREFIX/drive_c" -path '*/tekura-printer/panel-url' -print -quit)
[[ -n $url_file ]] || fail "no panel-url file in the user's temporary folder"
[[ $(cat "$url_file") =~ ^$panel/\?token=([0-9a-f]{64})$ ]] || fail "odd panel-url file: $(cat "$url_file")"
token=${BASH_REMATCH[1]}
grep -q "$token" "$work/program.log" && fail "the token reached the program's output file"
invoke() {  # invoke <command> [json body]
  local body=${2-}
  [[ -n $body ]] || body='{}'
  curl -fsS -X POST "$panel/ipc/invoke/$1" -H "X-Tekura-Token: $token" -H 'Content-Type: application/json' -d "$body"
}
[[ $(invoke app_version) == '"'*'"' ]] || fail "app_version did not answer"
curl -fsS "$panel/" | grep -q '<div id="root">' || fail "the panel page is not served"

settings=$(cat <<EOF
{"args": {"backend_url": "$backend/api", "intervalo": 30, "email": "cocina@shop.test", "password": "s3creta",
  "printer_name": "", "paper_width": "80mm", "buzzer_enabled": false, "agent_roles": [],
  "supabase_url": "$backend",
  "printers": [{"id": "k", "name": "Cocina Señal", "role": "cocina", "printer_name": "$printer"}]}}
EOF
)
# The backend address is a network setting: the administrator PIN opens it first.
[[ $(invoke verify_admin_pin '{"pin": "2468"}') == true ]] || fail "verify_admin_pin did not open the network settings"
invoke save_config "$settings" >/dev/null || fail "save_config failed"
[[ -f $installed/tekura_config.json ]] || fail "the settings file is not beside the executable"
grep -q 'Cocina Señal' "$installed/tekura_config.json" || fail "the printer's name did not survive the save"
grep -q 's3creta' "$installed/tekura_config.json" && fail "the password is in the settings file"

# 5. The agent signs in, opens the event stream and prints the job the stream announces.
invoke start_agent >/dev/null || fail "start_agent failed"
streams_open() { curl -fsS "$backend/__control/state" | grep -q '"open_streams":[1-9]'; }
wait_for 30 streams_open || fail "the agent did not open the event stream"
ticket=$(printf 'PEDIDO WINE 42\nCocina Señal\n' | base64 -w0)
job="{\"impresion_id\":\"wine-1\",\"numero_pedido\":\"42\",\"ticket_formateado\":\"$ticket\",\"target_role\":\"cocina\"}"
curl -fsS -X POST "$backend/__control/jobs" -H 'Content-Type: application/json' -d "$job" >/dev/null
curl -fsS -X POST "$backend/__control/events" -H 'Content-Type: application/json' \
  -d "{\"event\":\"print_job\",\"data\":\"${job//\"/\\\"}\"}" >/dev/null
wait_for 30 test -s "$work/printer/ticket-0001.bin" || fail "nothing reached the printer"
reported() { curl -fsS "$backend/__control/state" | grep -q '"outcome":"success"'; }
wait_for 30 reported || fail "the job was not reported printed"
grep -qa 'PEDIDO WINE 42' "$work/printer/ticket-0001.bin" || fail "the ticket's text is not in what was printed"
sleep 2
[[ ! -e $work/printer/ticket-0002.bin ]] || fail "the job was printed twice"

# A second start on these settings while the agent prints: it names this copy's panel and ends; the
# next job still prints once.
timeout 60 wine "$installed/Tekura_Printer.exe" --headless >"$work/second.log" 2>&1 || fail "the second headless start failed"
grep -q "^Panel: $panel/ " "$work/second.log" || fail "the hand-over names another panel: $(cat "$work/second.log")"
push_job() {  # push_job <id> <order number>
  local ticket job
  ticket=$(printf 'PEDIDO WINE %s\nCocina Señal\n' "$2" | base64 -w0)
  job="{\"impresion_id\":\"$1\",\"numero_pedido\":\"$2\",\"ticket_formateado\":\"$ticket\",\"target_role\":\"cocina\"}"
  curl -fsS -X POST "$backend/__control/jobs" -H 'Content-Type: application/json' -d "$job" >/dev/null
  curl -fsS -X POST "$backend/__control/events" -H 'Content-Type: application/json' \
    -d "{\"event\":\"print_job\",\"data\":\"${job//\"/\\\"}\"}" >/dev/null
}
push_job wine-2 43
wait_for 30 test -s "$work/printer/ticket-0002.bin" || fail "the job after the hand-over was not printed"
sleep 2
[[ ! -e $work/printer/ticket-0003.bin ]] || fail "a job was printed twice with two starts on one folder"

# The copy killed: the next start takes the settings folder and, as the agent was running, prints
# by itself.
kill -9 "$program"
wait "$program" 2>/dev/null || true
curl -fsS -X POST "$backend/__control/streams/close" -H 'Content-Type: application/json' -d '{}' >/dev/null
wine "$installed/Tekura_Printer.exe" --headless >"$work/program-after-kill.log" 2>&1 &
program=$!
pids+=("$program")
wait_for 60 grep -q '^Panel: ' "$work/program-after-kill.log" || fail "the start after a kill did not run"
grep -q "^Panel: $panel/ " "$work/program-after-kill.log" && fail "the start after a kill named the killed copy's panel"
wait_for 30 streams_open || fail "the agent did not resume printing by itself after the kill"
push_job wine-3 44
wait_for 30 test -s "$work/printer/ticket-0003.bin" || fail "the job after the kill was not printed"

# The program's resident memory once idle (the wine process; figures for the closing note).
sleep 3
rss=$(awk '/^VmRSS/ {print $2}' "/proc/$program/status" 2>/dev/null || echo "?")
echo "idle memory under wine: ${rss} kB"

# 6. An update over the running copy: the installer waits while the program's file is busy, leaves
# the old program whole meanwhile, replaces it once the copy has ended and starts the agent again
# (which opens its window: the Edge stand-in records that start). This one turns the sign-in start off.
rm -f "$WINEPREFIX/drive_c/edge/msedge.exe.ran"
wine "$setup" /S /AUTOSTART=0 >"$work/update.log" 2>&1 &
updater=$!
pids+=("$updater")
sleep 3
kill -0 "$updater" 2>/dev/null || fail "the installer did not wait for the running copy"
[[ -f $installed/Tekura_Printer.exe ]] || fail "the old program was removed while it ran"
kill "$program"
wait "$program" 2>/dev/null || true
wait "$updater" || fail "the installer failed once the copy had ended"  # it gives up by itself after a minute
[[ -f $installed/Tekura_Printer.exe && ! -e $installed/Tekura_Printer.exe.install ]] || fail "the update was not put in place"
wait_for 30 test -s "$WINEPREFIX/drive_c/edge/msedge.exe.ran" || fail "the updated agent was not started again"
# Its Edge returned at once: the restarted agent keeps running and, as the old one was printing,
# prints by itself. (wine shows its command line with backslashes.)
curl -fsS -X POST "$backend/__control/streams/close" -H 'Content-Type: application/json' -d '{}' >/dev/null
wait_for 30 streams_open || fail "the updated agent did not resume printing by itself"
restarted=$(pgrep -f "Tekura Printer.Tekura_Printer[.]exe") || fail "the updated agent did not keep running"
kill $restarted
wait_for 30 bash -c '! pgrep -f "Tekura Printer.Tekura_Printer[.]exe" >/dev/null' || fail "the updated agent did not end"
wine reg delete "$app_paths" /f >/dev/null 2>&1 || true
[[ -z $(run_command) ]] || fail "/AUTOSTART=0 left the sign-in start: '$(run_command)'"
# A later install without the option (an update) keeps that choice.
silent_install update-kept
[[ -z $(run_command) ]] || fail "an update without the option turned the sign-in start back on"

# 7. A self-update of the installed copy: only a signed manifest gets its installer started. The
# published "installer" is the marker program, which records that it ran (a real one would need a
# display under wine); it runs from a private folder of the update in the temporary folder.
wine "$installed/Tekura_Printer.exe" --headless >"$work/program2.log" 2>&1 &
program=$!
pids+=("$program")
wait_for 60 grep -q '^Panel: ' "$work/program2.log" || fail "no panel line after the update"
panel_line=$(grep -m1 '^Panel: ' "$work/program2.log")
[[ $panel_line =~ ^Panel:\ (http://127\.0\.0\.1:[0-9]+)/\  ]] || fail "odd panel line: $panel_line"
panel=${BASH_REMATCH[1]}
# The panel-url file is written before the panel line.
[[ $(cat "$url_file") =~ ^$panel/\?token=([0-9a-f]{64})$ ]] || fail "odd panel-url file: $(cat "$url_file")"
token=${BASH_REMATCH[1]}
put_file() {  # put_file <path> <file> <content type>
  printf '{"path":"%s","content_type":"%s","body_base64":"%s"}' "$1" "$3" "$(base64 -w0 "$2")" >"$work/put.json"
  curl -fsS -X POST "$backend/__control/files" -H 'Content-Type: application/json' -d @"$work/put.json" >/dev/null
}
put_file /dl/Tekura_Printer_Setup.exe "$marker" application/octet-stream
# The digest in upper case, as some release tools print it.
digest=$(sha256sum "$marker" | cut -d' ' -f1 | tr a-f A-F)
printf '{"version":"9.9.9","download_url":"%s","sha256":"%s"}\n' "$backend/dl/Tekura_Printer_Setup.exe" "$digest" >"$work/latest.json"
put_file /api/v1/update/latest.json "$work/latest.json" application/json
ran_setup() { find "$WINEPREFIX/drive_c" -name 'TeKura_Update_Setup.exe.ran' 2>/dev/null | grep -q .; }
download_body="{\"downloadUrl\":\"$backend/dl/Tekura_Printer_Setup.exe\"}"
for key in none stranger; do
  if [[ $key == stranger ]]; then
    "$root/scripts/sign-manifest.sh" "$keys/stranger.key" "$work/latest.json" 2>/dev/null
    put_file /api/v1/update/latest.json.sig "$work/latest.json.sig" text/plain
  fi
  [[ $(invoke check_app_update) == *'"update_available":false'* ]] || fail "a manifest signed by '$key' was offered"
  invoke download_and_apply_update "$download_body" >/dev/null 2>&1 || true
  sleep 2
  kill -0 "$program" 2>/dev/null || fail "the agent ended on a manifest signed by '$key'"
  ran_setup && fail "the installer ran on a manifest signed by '$key'"
done
"$root/scripts/sign-manifest.sh" "$keys/release.key" "$work/latest.json" 2>/dev/null
put_file /api/v1/update/latest.json.sig "$work/latest.json.sig" text/plain
[[ $(invoke check_app_update) == *'"update_available":true'* ]] || fail "the signed manifest was not offered"
invoke download_and_apply_update "$download_body" >/dev/null 2>&1 || true
wait_for 30 ran_setup || fail "the installer of the signed manifest was not started"
wait "$program" 2>/dev/null || true
echo "self-update: unsigned and foreign-signed manifests refused, the signed one's installer started"

# 8. Uninstall; the shop's settings stay, the sign-in start goes.
silent_install autostart-on /AUTOSTART=1
[[ $(run_command) == "$sign_in" ]] || fail "/AUTOSTART=1 did not bring the sign-in start back: '$(run_command)'"
wine "$installed/unins000.exe" /S >"$work/uninstall.log" 2>&1 || fail "the uninstaller failed"
# The uninstaller runs from a copy of itself in the temporary folder and returns at once.
gone() { [[ ! -e $installed/Tekura_Printer.exe && ! -e $installed/unins000.exe ]]; }
wait_for 30 gone || fail "the uninstaller left the program behind"
[[ -f $installed/tekura_config.json ]] || fail "the uninstaller removed the shop's settings"
[[ -z $(run_command) ]] || fail "the uninstaller left the sign-in start: '$(run_command)'"

# 9. The installer's own pages on a virtual display, driven by keys as a user would: the last page's
# sign-in box decides. Left ticked on a first install, the sign-in start is there; unticked, it goes;
# the next install's page shows the box unticked, and ticking it brings the start back. "Ejecutar"
# (focused first) is unticked each time: nothing needs to start.
# A display of their own, with nothing else of wine's on it (the one above keeps a tray with the
# icons of killed copies): the keys below go to whichever window has the focus. Wine picks its
# display when the prefix's session starts, so that session ends first (every program of the steps
# above has ended).
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for 10 test -s "$work/display" || fail "Xvfb did not start"
DISPLAY=":$(cat "$work/display")"
export DISPLAY
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
installer_window() { xdotool search --onlyvisible --name "Instalación de Tekura Printer" 2>/dev/null | head -1; }
has_installer_window() { [[ -n $(installer_window) ]]; }
# The last page is the one with MUI's dark blue picture down its left side.
on_last_page() {
  local window
  window=$(installer_window)
  # Between two pages there may be no window: import without one would wait for a click on one.
  [[ -n $window ]] || return 1
  import -window "$window" "$work/page.png" 2>/dev/null || return 1
  local rgb
  rgb=$(convert "$work/page.png" -crop 1x1+40+250 -format '%[fx:int(255*r)] %[fx:int(255*b)]' info: 2>/dev/null) || return 1
  read -r red blue <<<"$rgb"
  ((red < 60 && blue > red))
}
interactive_install() {  # interactive_install <keys on the last page...>
  wine "$setup" >"$work/interactive.log" 2>&1 &
  local gui=$!
  pids+=("$gui")
  wait_for 60 has_installer_window || fail "the installer showed no window"
  sleep 1
  xdotool key Return  # "Instalar" on the folder page
  wait_for 60 on_last_page || fail "the installer did not reach its last page"
  for key in "$@" Return; do
    xdotool key "$key"
    sleep 0.3
  done
  wait_for 30 bash -c "! kill -0 $gui 2>/dev/null" || fail "the installer did not end on 'Terminar'"
}
interactive_install space
[[ $(run_command) == "$sign_in" ]] || fail "the sign-in box was left ticked, yet the sign-in start is '$(run_command)'"
interactive_install space Tab space
[[ -z $(run_command) ]] || fail "the sign-in box was unticked, yet the sign-in start is there"
interactive_install space Tab space
[[ $(run_command) == "$sign_in" ]] || fail "the last page did not show the recorded choice (off) to be ticked"
echo "installed_program_test: passed"
