#!/usr/bin/env bash
# Builds the feed fuzzer with clang and runs every target over the test
# fixtures for QO_FUZZ_SECONDS (default 10) each, about a minute in all for
# the six targets. Fails on any finding.
# Usage: run_fuzz.sh SOURCE_ROOT GENERATED_DIR WORK_DIR
set -euo pipefail
root=$1 generated=$2 work=$3
seconds=${QO_FUZZ_SECONDS:-10}
jobs=$(( $(nproc) > 2 ? $(nproc) / 2 : 1 ))

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$root/qo-launcher-feed/fuzz" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" -DQO_ROOT="$root" -DQO_GENERATED_DIR="$generated" >/dev/null
cmake --build "$work/build" -j "$jobs"

fuzzer=$work/build/feed_fuzz
targets=$(QO_FUZZ_TARGET=list "$fuzzer")
[ -n "$targets" ] || { echo "the fuzzer names no target" >&2; exit 1; }
mkdir -p "$work/findings"
for target in $targets; do
  # New inputs go to a scratch folder; the fixtures are only read.
  rm -rf "$work/corpus-$target"
  mkdir -p "$work/corpus-$target"
  echo "== fuzzing $target for ${seconds}s"
  log=$work/fuzz-$target.log
  set +e
  QO_FUZZ_TARGET=$target "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/findings/$target-" \
    "$work/corpus-$target" "$root/testdata/feed" >"$log" 2>&1
  status=$?
  set -e
  grep -E 'INFO: seed|#[0-9]+ +DONE|stat::number_of_executed_units' "$log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 80 "$log" >&2
    echo "fuzz target $target failed (exit $status); the input is kept in $work/findings" >&2
    exit 1
  fi
done
echo "fuzzing found nothing"
