#!/usr/bin/env bash
# The Windows suite, run by scripts/test.sh after the Linux one: cross-builds the program, its
# installer and the Windows test program with the test settings (every address on loopback), then
# runs them under wine in a throw-away prefix on a virtual display: the test program (winspool
# printing through CUPS queues of a private cupsd, the notification-area icon) and the installed
# program (tests/windows/installed_program_test.sh).
# TEKURA_HOST_BUILD_DIR: the Linux test build whose page-embedder, stand-in backend and virtual
# printer serve the cross build and the tests (default build/test).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
host=${TEKURA_HOST_BUILD_DIR:-build/test}
cmake --build "$host" --target page-embedder fake-backend virtual-printer >/dev/null
start=$(date +%s)

TEKURA_WINDOWS_BUILD_DIR=build/windows/test TEKURA_WINDOWS_OUT=build/windows/test-out TEKURA_HOST_BUILD_DIR=$host \
TEKURA_WINDOWS_TARGETS=tekura_windows_tests scripts/windows.sh -DTEKURA_BUILD_TESTS=ON \
  -DTEKURA_DEFAULT_BACKEND_URL=http://127.0.0.1:1/api \
  -DTEKURA_DEFAULT_SUPABASE_URL=http://127.0.0.1:1 \
  -DTEKURA_PUBLIC_DOWNLOAD_URL=http://127.0.0.1:1/downloads \
  -DTEKURA_UPDATE_STORAGE_URL=http://127.0.0.1:1/storage \
  -DTEKURA_ADMIN_PIN=2468 \
  -DTEKURA_KEEP_LOOPBACK_UPDATE_URLS=ON \
  -DTEKURA_TEST_UPDATE_KEY_DIR="$(cd "$host" && pwd)/update-keys"
built=$(date +%s)

# One self-contained program: it may import only DLLs every Windows 10 has.
allowed=" ADVAPI32.dll bcrypt.dll CRYPT32.dll GDI32.dll KERNEL32.dll msvcrt.dll SHELL32.dll USER32.dll WINHTTP.dll WINSPOOL.DRV WS2_32.dll MSWSOCK.dll ole32.dll IPHLPAPI.DLL "
imports=$(x86_64-w64-mingw32-objdump -p build/windows/test-out/Tekura_Printer.exe | sed -n 's/^\s*DLL Name: //p' | sort -u)
for dll in $imports; do
  if [[ $allowed != *" $dll "* ]]; then
    echo "windows: Tekura_Printer.exe imports $dll, which is not part of every Windows" >&2
    exit 1
  fi
done
echo "windows: imports" $imports

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/tekura-wine-XXXXXX")
cups=$(mktemp -d "${TMPDIR:-/tmp}/tekura-wine-cups-XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
printer_pid=
display_pid=
cleanup() {
  wineserver -k 2>/dev/null || true
  [[ -n $printer_pid ]] && kill "$printer_pid" 2>/dev/null
  [[ -n $display_pid ]] && kill "$display_pid" 2>/dev/null
  scripts/cups-test-service.sh stop "$cups" || true
  scripts/tls-test-server.sh stop "$cups/tls" || true
  rm -rf "$WINEPREFIX" "$cups"
}
trap cleanup EXIT
# Every wine program runs on one virtual display, as on a desktop: the notification-area icon needs
# the taskbar wine draws there, and the installer's pages are driven there.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$WINEPREFIX.display" >/dev/null 2>&1 &
display_pid=$!
for _ in $(seq 100); do [[ -s $WINEPREFIX.display ]] && break; sleep 0.1; done
[[ -s $WINEPREFIX.display ]] || { echo "windows: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$WINEPREFIX.display")"
rm -f "$WINEPREFIX.display"
wineboot --init >/dev/null 2>&1
echo "windows: wine prefix ready in $(($(date +%s) - built)) s"

# The spooler tests print through wine's winspool, which reaches this private cupsd.
scripts/cups-test-service.sh start "$cups" >/dev/null
export CUPS_SERVER=$cups/cups.sock
"$host/tools/virtual-printer/virtual-printer" --dir "$cups/tickets" --port 0 >"$cups/printer.out" 2>&1 &
printer_pid=$!
for _ in $(seq 100); do grep -q '^listening ' "$cups/printer.out" && break; sleep 0.1; done
lpadmin -p "Cocina_Señal" -E -v "socket://$(sed -n 's/^listening //p' "$cups/printer.out")"
lpadmin -p tekura-parada -E -v socket://127.0.0.1:9
cupsdisable -r mantenimiento tekura-parada
export TEKURA_WINE_CUPS_QUEUE="Cocina_Señal" TEKURA_WINE_CUPS_STOPPED=tekura-parada TEKURA_WINE_PRINTER_DIR=$cups/tickets

# And an HTTPS server whose certificate nobody trusts, which WinHTTP must refuse.
scripts/tls-test-server.sh start "$cups/tls" >/dev/null
export TEKURA_UNTRUSTED_TLS_ORIGIN=$(cat "$cups/tls/origin")

# The installer's icon, version and manifest are read beside the program's.
export TEKURA_WINE_SETUP=$root/build/windows/test-out/Tekura_Printer_Setup.exe
# The tray's screenshots, kept after the run.
export TEKURA_WINE_SHOTS=$root/build/windows/test-out/screenshots
status=0
wine build/windows/test/tests/tekura_windows_tests.exe --gtest_brief=1 || status=1
tests/windows/installed_program_test.sh build/windows/test-out/Tekura_Printer_Setup.exe "$host" \
  build/windows/test/tests/tekura_marker_program.exe || status=1
echo "windows: build $((built - start)) s, tests under wine $(($(date +%s) - built)) s"
exit $status
