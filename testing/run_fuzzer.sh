#!/usr/bin/env bash
# Builds one libFuzzer target with clang from its own CMake folder and runs it
# over a folder of seed inputs for QO_FUZZ_SECONDS (default 10). Fails on any
# finding, which is kept in WORK_DIR/findings.
# Usage: run_fuzzer.sh SOURCE_ROOT FUZZ_FOLDER FUZZER SEED_FOLDER MAX_LEN WORK_DIR
# (the two folders relative to SOURCE_ROOT).
set -euo pipefail
root=$1 folder=$2 fuzzer=$3 seeds=$4 max_len=$5 work=$6
seconds=${QO_FUZZ_SECONDS:-10}
jobs=$(( $(nproc) > 2 ? $(nproc) / 2 : 1 ))

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$root/$folder" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" -DQO_ROOT="$root" >/dev/null
cmake --build "$work/build" -j "$jobs"

# New inputs go to a scratch folder; the seeds are only read.
rm -rf "$work/corpus"
mkdir -p "$work/corpus" "$work/findings"
echo "== running $fuzzer over $seeds for ${seconds}s"
log=$work/fuzz.log
set +e
"$work/build/$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
  -print_final_stats=1 -artifact_prefix="$work/findings/" "$work/corpus" "$root/$seeds" >"$log" 2>&1
status=$?
set -e
grep -E 'INFO: seed|#[0-9]+ +DONE|stat::' "$log" || true
if [ "$status" -ne 0 ]; then
  tail -n 80 "$log" >&2
  echo "$fuzzer failed (exit $status); the input is kept in $work/findings" >&2
  exit 1
fi
echo "fuzzing found nothing"
