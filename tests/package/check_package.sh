#!/usr/bin/env bash
# What the package holds, checked without installing it: its fields, dependencies from the shared
# libraries, every file and mode, no build paths, a valid menu entry and user service.
# Usage: check_package.sh <folder with one .deb>
set -euo pipefail
debs=("$1"/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "expected one .deb in $1" >&2; exit 1; }
deb=${debs[0]}
status=0
fail() { echo "package: $*" >&2; status=1; }

version=$(dpkg-deb -f "$deb" Version)
[[ $(basename "$deb") == "tekura-printer_${version}_amd64.deb" ]] || fail "file name $(basename "$deb")"
[[ $(dpkg-deb -f "$deb" Package) == tekura-printer ]] || fail "Package field"
[[ $(dpkg-deb -f "$deb" Architecture) == amd64 ]] || fail "Architecture field"
depends=$(dpkg-deb -f "$deb" Depends)
# From dpkg-shlibdeps: the program's libraries and the window module's.
for lib in libc6 libstdc++6 libcurl4 libcups2 libsecret-1-0 libwebkit2gtk-4.1-0; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done

# Every file with its mode; nothing else (no tools, tests or static libraries).
expected="-rwxr-xr-x ./usr/bin/tekura-printer
-rw-r--r-- ./usr/lib/systemd/user/tekura-printer.service
-rw-r--r-- ./usr/lib/tekura-printer/tekura-window.so
-rw-r--r-- ./usr/share/applications/tekura-printer.desktop
-rw-r--r-- ./usr/share/doc/tekura-printer/changelog.gz
-rw-r--r-- ./usr/share/doc/tekura-printer/copyright
-rw-r--r-- ./usr/share/icons/hicolor/512x512/apps/tekura-printer.png
-rw-r--r-- ./usr/share/man/man1/tekura-printer.1.gz"
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $6}' | LC_ALL=C sort -k2)
if [[ $actual != "$expected" ]]; then
  fail "contents differ:"
  diff <(echo "$expected") <(echo "$actual") >&2 || true
fi
bad_dirs=$(dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" {print $1, $6}')
[[ -z $bad_dirs ]] || fail "folders not 0755: $bad_dirs"
owners=$(dpkg-deb -c "$deb" | awk '$2 != "root/root" {print $2, $6}')
[[ -z $owners ]] || fail "files not owned by root: $owners"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
for elf in "$root/usr/bin/tekura-printer" "$root/usr/lib/tekura-printer/tekura-window.so"; do
  # A build folder's library path would make the installed program look there first.
  if readelf -d "$elf" | grep -qE 'RPATH|RUNPATH'; then fail "$elf carries a library path"; fi
  if readelf -S "$elf" | grep -q '\.debug_info'; then fail "$elf is not stripped"; fi
done
desktop-file-validate "$root/usr/share/applications/tekura-printer.desktop" || fail "menu entry does not validate"
unit="$root/usr/lib/systemd/user/tekura-printer.service"
# A free port, not a fixed one another user could take first; the address is in the panel-url file.
grep -qx 'ExecStart=/usr/bin/tekura-printer --headless' "$unit" || fail "service does not start the headless agent on a free port"
for setting in NoNewPrivileges=yes UMask=0077 PrivateTmp=yes PrivateUsers=yes ProtectSystem=strict ConfigurationDirectory=tekura-printer \
  RuntimeDirectory=tekura-printer 'RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX' LimitNOFILE=8192; do
  grep -qx "$setting" "$unit" || fail "service lacks $setting"
done
grep -q '^Actions=.*abrir-panel;' "$root/usr/share/applications/tekura-printer.desktop" || fail "menu entry has no Abrir panel"
grep -qx 'Exec=tekura-printer --open-panel' "$root/usr/share/applications/tekura-printer.desktop" ||
  fail "Abrir panel does not open the running agent's panel"
grep -qx 'WantedBy=default.target' "$unit" || fail "service is not wanted by the user's session"
if command -v systemd-analyze >/dev/null; then
  # systemd checks that the program exists: point a copy of the unit at the unpacked one. (It is a
  # user unit, but `--user` needs a running user manager; the file's syntax is the same.) Any
  # remark, such as an unknown key, counts as a failure.
  sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$unit" >"$root/tekura-printer.service"
  out=$(systemd-analyze --man=no verify "$root/tekura-printer.service" 2>&1) || fail "systemd-analyze verify: $out"
  [[ -z $out ]] || fail "systemd-analyze verify: $out"
  # The exposure systemd sees (it rates the unit as a system service: the capability rows do not
  # apply to a user's own service). Shown, not judged: the figure moves between systemd versions.
  systemd-analyze security --offline=yes "$root/tekura-printer.service" 2>/dev/null | grep 'Overall exposure' || true
else
  echo "systemd-analyze not installed: the service file's syntax was not checked by systemd"
fi
gzip -t "$root/usr/share/doc/tekura-printer/changelog.gz" "$root/usr/share/man/man1/tekura-printer.1.gz" || fail "bad gzip"

[[ $status -eq 0 ]] && echo "package: $(basename "$deb") ($(du -h "$deb" | cut -f1)) holds what it should"
exit $status
