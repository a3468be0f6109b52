#!/usr/bin/env bash
# Starts or stops a loopback HTTPS server whose certificate nobody trusts (self-signed, made here),
# for the tests that check the HTTP client refuses it. Its origin goes to DIR/origin.
# Usage: tls-test-server.sh start|stop DIR
set -euo pipefail
action=${1:?start or stop}
dir=${2:?folder}

stop() {
  if [[ -f $dir/server.pid ]]; then
    kill "$(cat "$dir/server.pid")" 2>/dev/null || true
    rm -f "$dir/server.pid"
  fi
}

case "$action" in
  start)
    stop
    mkdir -p "$dir"
    rm -f "$dir/origin"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
      -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null
    # A free port: try a few at random; a taken one makes s_server end at once.
    for _ in $(seq 20); do
      port=$((20000 + RANDOM % 40000))
      setsid openssl s_server -quiet -www -accept "127.0.0.1:$port" -cert "$dir/cert.pem" -key "$dir/key.pem" \
        </dev/null >"$dir/server.log" 2>&1 &
      echo $! >"$dir/server.pid"
      sleep 0.3
      if kill -0 "$(cat "$dir/server.pid")" 2>/dev/null; then
        echo "https://127.0.0.1:$port" >"$dir/origin"
        echo "TLS test server at https://127.0.0.1:$port"
        exit 0
      fi
    done
    echo "tls-test-server: no port could be taken" >&2
    exit 1
    ;;
  stop) stop ;;
  *) echo "usage: tls-test-server.sh start|stop DIR" >&2; exit 2 ;;
esac
