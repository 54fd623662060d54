#!/usr/bin/env bash
# Sets up a fresh machine (apt packages, the web UI's npm packages), builds with the benchmarks
# and runs every one of them, then prints one table: each figure beside its reference, measured
# in the same run, with the ratio (the median over the rounds of ours / reference in each round).
# A benchmark that fails or overruns its time is one row "failed: reason" and the others still
# run; the table is always printed. Everything the benchmarks print is kept in
# build/bench/results-<time>.txt.
#   scripts/bench.sh            all of them
#   scripts/bench.sh --quick    fewer rounds (a first look, not figures to quote)
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VZ_BUILD_DIR:-$here/build}"
quick=0
[ "${1:-}" = "--quick" ] && quick=1

mkdir -p "$build/bench"
log="$build/bench/results-$(date +%Y%m%d-%H%M%S).txt"
: > "$log"
part="$(mktemp)"
trap 'rm -f "$part"' EXIT

# The reason of a failed step: its last line of output that is not a figure, shortened.
reason_of() {
  local status=$1 limit=$2 last
  if [ "$status" = 124 ] || [ "$status" = 137 ]; then
    echo "timed out after ${limit} s"
    return
  fi
  # make's own closing lines say only that the target failed.
  last=$(grep -v -e '^@@ ' -e '^g\?make\(\[[0-9]*\]\)\?: ' "$part" | sed -e 's/[[:space:]]*$//' | grep -v '^$' |
    tail -n 1 | cut -c1-160)
  echo "exit status $status${last:+: $last}"
}

# run NAME SECONDS COMMAND...: one benchmark, under a time limit (its whole process group ends
# then). A failure, or a run that printed no figure, becomes a row of the table.
run() {
  local name=$1 limit=$2 status
  shift 2
  echo "== $name: $*" | tee -a "$log"
  : > "$part"
  timeout --kill-after=30 "$limit" "$@" < /dev/null 2>&1 | tee -a "$log" "$part"
  status=${PIPESTATUS[0]}
  if [ "$status" != 0 ]; then
    printf '@@ %s\tfailed: %s\n' "$name" "$(reason_of "$status" "$limit")" | tee -a "$log"
  elif ! grep -q '^@@ ' "$part"; then
    printf '@@ %s\tfailed: printed no figure\n' "$name" | tee -a "$log"
  fi
  echo | tee -a "$log"
}

# step NAME COMMAND...: set-up and build; a failure is a row too, and what can run still runs.
step() {
  local name=$1 status
  shift
  echo "== $name" | tee -a "$log"
  : > "$part"
  "$@" < /dev/null 2>&1 | tee -a "$log" "$part"
  status=${PIPESTATUS[0]}
  [ "$status" = 0 ] || printf '@@ %s\tfailed: %s\n' "$name" "$(reason_of "$status" -)" | tee -a "$log"
}

step "set-up" "$here/scripts/setup.sh"
step "build" "$here/scripts/build.sh" -DVZ_BUILD_BENCH=ON

echo "== uptime at start: $(uptime)" | tee -a "$log"
b="$build/bench"
if [ "$quick" = 1 ]; then
  run resample 1200 "$b/resample/vz_bench_resample" --quick
  run encoding 600 "$b/encoding/vz_bench_encoding" 5
  run decoding 600 "$b/decoding/vz_bench_decoding" 5
  run paste 600 python3 "$here/bench/inject/run_bench.py" "$build" 5
  run download 900 python3 "$here/bench/download/bench_download.py" --invoke "$build/app/vezirivivur-invoke" --mib 256 --rounds 3
  run transcribe 1200 "$b/transcribe/vz_bench_transcribe" 3
  VZ_BENCH_RUNS=2 run dictation 1800 cmake --build "$build" --target bench_dictation
  VZ_BENCH_RUNS=2 run shell 1200 cmake --build "$build" --target bench_shell
  run transcribe-busy 1800 "$b/transcribe/vz_bench_transcribe" 2 --busy 8
  VZ_BENCH_RUNS=2 run update 900 cmake --build "$build" --target bench_update
  VZ_BENCH_ROUNDS=2 run harness 1800 cmake --build "$build" --target bench_harness
else
  run resample 3600 "$b/resample/vz_bench_resample"
  run encoding 1800 "$b/encoding/vz_bench_encoding"
  run decoding 1800 "$b/decoding/vz_bench_decoding"
  run paste 1800 python3 "$here/bench/inject/run_bench.py" "$build"
  run download 2400 python3 "$here/bench/download/bench_download.py" --invoke "$build/app/vezirivivur-invoke"
  run transcribe 3600 "$b/transcribe/vz_bench_transcribe"
  run dictation 3600 cmake --build "$build" --target bench_dictation
  run shell 2400 cmake --build "$build" --target bench_shell
  run transcribe-busy 3600 "$b/transcribe/vz_bench_transcribe" 3 --busy 8
  run update 1800 cmake --build "$build" --target bench_update
  run harness 3600 cmake --build "$build" --target bench_harness
fi
# Any other benchmark program of a folder, with its own defaults.
for exe in "$b"/*/vz_bench_*; do
  [ -x "$exe" ] || continue
  case "$(basename "$exe")" in
    vz_bench_resample | vz_bench_encoding | vz_bench_decoding | vz_bench_transcribe) continue ;;
  esac
  run "$(basename "$exe")" 3600 "$exe"
done
echo "== uptime at end: $(uptime)" | tee -a "$log"

python3 "$here/scripts/bench_summary.py" "$log"
