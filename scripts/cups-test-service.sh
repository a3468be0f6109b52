#!/usr/bin/env bash
# Starts or stops a private cupsd for the printing tests: its own config, spool and log folders and
# its own local socket, so the system scheduler (if any) is never touched.
# Usage: cups-test-service.sh start|stop DIR     (clients then use CUPS_SERVER=DIR/cups.sock)
set -euo pipefail
action=${1:?start or stop}
dir=${2:?folder}

running() { [[ -f $dir/cupsd.pid ]] && kill -0 "$(cat "$dir/cupsd.pid")" 2>/dev/null; }

stop() {
  running || return 0
  local pid
  pid=$(cat "$dir/cupsd.pid")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 100); do
    # A killed cupsd can linger as a zombie here; "gone" means no longer a live process.
    if ! kill -0 "$pid" 2>/dev/null || grep -q '^State:.*Z' "/proc/$pid/status" 2>/dev/null; then
      rm -f "$dir/cupsd.pid"
      return 0
    fi
    sleep 0.05
  done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$dir/cupsd.pid"
}

case "$action" in
  start)
    stop
    rm -rf "$dir"
    mkdir -p "$dir"/{conf,spool/tmp,cache,state,log,ppd}
    # Backends run as the unprivileged lp user: it must reach the spool files.
    chmod 755 "$dir" "$dir"/{conf,cache,state,log}
    chmod 1777 "$dir/spool/tmp"
    chown root:lp "$dir/spool" 2>/dev/null || true
    chmod 0710 "$dir/spool"
    cat >"$dir/conf/cupsd.conf" <<CONF
Listen $dir/cups.sock
LogLevel warn
MaxLogSize 0
Browsing No
WebInterface No
JobRetryInterval 1
<Location />
  Order allow,deny
  Allow localhost
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
    cat >"$dir/conf/cups-files.conf" <<CONF
ServerRoot $dir/conf
RequestRoot $dir/spool
TempDir $dir/spool/tmp
CacheDir $dir/cache
StateDir $dir/state
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
FileDevice No
CONF
    setsid /usr/sbin/cupsd -f -c "$dir/conf/cupsd.conf" -s "$dir/conf/cups-files.conf" \
      </dev/null >"$dir/log/cupsd.out" 2>&1 &
    echo $! >"$dir/cupsd.pid"
    for _ in $(seq 200); do
      if CUPS_SERVER=$dir/cups.sock lpstat -r 2>/dev/null | grep -q 'is running'; then
        echo "cupsd running, CUPS_SERVER=$dir/cups.sock"
        exit 0
      fi
      running || break
      sleep 0.05
    done
    echo "cupsd did not start:" >&2
    cat "$dir/log/cupsd.out" "$dir/log/error_log" >&2 2>/dev/null || true
    stop
    exit 1
    ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
