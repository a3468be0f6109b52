#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each for the given time, one after
# the other, then prints a table of executions and crashes per target.
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target...]   (default: every target)
# New inputs found go to build/fuzz/corpus/<target>/ (the seeds in fuzz/corpus/ are only read);
# a crash leaves its input in build/fuzz/crashes/<target>/. Exit status 1 when any target crashed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-60}
shift || true
[[ $seconds =~ ^[0-9]+$ && $seconds -gt 0 ]] || { echo "fuzz: seconds must be a positive number" >&2; exit 2; }
scripts/install-deps.sh fuzz

build=${TEKURA_FUZZ_BUILD_DIR:-build/fuzz}
# Every address the program could reach is on loopback, the printer scan included.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEKURA_FUZZ=ON -DTEKURA_BUILD_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DTEKURA_DEFAULT_BACKEND_URL=http://127.0.0.1:1/api \
  -DTEKURA_DEFAULT_SUPABASE_URL=http://127.0.0.1:1 \
  -DTEKURA_PUBLIC_DOWNLOAD_URL=http://127.0.0.1:1/downloads \
  -DTEKURA_UPDATE_STORAGE_URL=http://127.0.0.1:1/storage \
  -DTEKURA_SCAN_FIXED_PREFIXES=127.0.5 -DTEKURA_ROUTE_PROBE_ADDRESS=127.0.0.1 >/dev/null

targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || mapfile -t targets <"$build/fuzz/targets.txt"
cmake --build "$build" --target "${targets[@]/#/tekura_fuzz_}"

export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-19/bin/llvm-symbolizer}
results=()
status=0
for name in "${targets[@]}"; do
  corpus=$build/corpus/$name
  crashes=$build/crashes/$name
  log=$build/logs/$name.log
  mkdir -p "$corpus" "$crashes" "$(dirname "$log")"
  before=$(find "$crashes" -type f | wc -l)
  options=(-max_total_time="$seconds" -print_final_stats=1 -timeout=10 -artifact_prefix="$crashes/")
  [[ -f fuzz/$name.dict ]] && options+=(-dict="fuzz/$name.dict")
  echo "fuzz: $name for ${seconds}s (log: $log)"
  # libFuzzer stops at the first crash; its own exit status only says that one happened.
  "$build/fuzz/tekura_fuzz_$name" "${options[@]}" "$corpus" "fuzz/corpus/$name" >"$log" 2>&1 || true
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  found=$(( $(find "$crashes" -type f | wc -l) - before ))
  if [[ $found -gt 0 ]]; then
    status=1
    echo "fuzz: $name crashed; input kept in $crashes/ (see $log)"
  fi
  results+=("$name ${execs:-?} $found")
done

printf '\n%-16s %14s %8s\n' target execs crashes
for row in "${results[@]}"; do
  read -r name execs found <<<"$row"
  printf '%-16s %14s %8s\n' "$name" "$execs" "$found"
done
exit $status
