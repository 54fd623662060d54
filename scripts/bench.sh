#!/usr/bin/env bash
# Sets up a fresh machine (apt packages, the web UI's npm packages), builds with the benchmarks
# and runs every one of them, then prints one table: each figure beside its reference, measured
# in the same run, with the ratio (the median over the rounds of ours / reference in each round).
# Everything the benchmarks print is kept in build/bench/results-<time>.txt.
#   scripts/bench.sh            all of them
#   scripts/bench.sh --quick    fewer rounds (a first look, not figures to quote)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VZ_BUILD_DIR:-$here/build}"
quick=0
[ "${1:-}" = "--quick" ] && quick=1

"$here/scripts/setup.sh"
"$here/scripts/build.sh" -DVZ_BUILD_BENCH=ON

mkdir -p "$build/bench"
log="$build/bench/results-$(date +%Y%m%d-%H%M%S).txt"
: > "$log"
run() {
  echo "== $*" | tee -a "$log"
  "$@" 2>&1 | tee -a "$log"
  echo | tee -a "$log"
}

echo "== uptime at start: $(uptime)" | tee -a "$log"
if [ "$quick" = 1 ]; then
  run "$build/bench/resample/vz_bench_resample" --quick
  run "$build/bench/encoding/vz_bench_encoding" 5
  run "$build/bench/decoding/vz_bench_decoding" 5
  run python3 "$here/bench/inject/run_bench.py" "$build" 5
  run python3 "$here/bench/download/bench_download.py" --invoke "$build/app/vezirivivur-invoke" --mib 256 --rounds 3
  run "$build/bench/transcribe/vz_bench_transcribe" 3
  VZ_BENCH_RUNS=2 run cmake --build "$build" --target bench_dictation
  VZ_BENCH_RUNS=2 run cmake --build "$build" --target bench_shell
  VZ_BENCH_RUNS=2 run cmake --build "$build" --target bench_update
else
  run "$build/bench/resample/vz_bench_resample"
  run "$build/bench/encoding/vz_bench_encoding"
  run "$build/bench/decoding/vz_bench_decoding"
  run python3 "$here/bench/inject/run_bench.py" "$build"
  run python3 "$here/bench/download/bench_download.py" --invoke "$build/app/vezirivivur-invoke"
  run "$build/bench/transcribe/vz_bench_transcribe"
  run cmake --build "$build" --target bench_dictation
  run cmake --build "$build" --target bench_shell
  run cmake --build "$build" --target bench_update
fi
echo "== uptime at end: $(uptime)" | tee -a "$log"

python3 - "$log" <<'PY'
import sys
rows = []
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    if line.startswith("@@ "):
        f = line[3:].rstrip("\n").split("\t")
        rows.append((f + [""] * 9)[:9])
head = ("figure", "ours", "reference", "reference value", "ratio", "spread", "rounds", "goal", "")
widths = [max(len(r[i]) for r in rows + [head]) for i in range(9)]
print("\nSummary (ratio = ours / reference, median over the rounds; spread = min..max of the rounds' ratios)\n")
for r in [head] + rows:
    print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())
print("\nfull output: " + sys.argv[1])
PY
