#!/usr/bin/env bash
# Builds the image decoders' fuzzer with clang and runs it over the images in
# testdata/ui/images for QO_FUZZ_SECONDS (default 10). Fails on any finding.
# Usage: run_fuzz.sh SOURCE_ROOT WORK_DIR
set -euo pipefail
root=$1 work=$2
seconds=${QO_FUZZ_SECONDS:-10}
jobs=$(( $(nproc) > 2 ? $(nproc) / 2 : 1 ))

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$root/ui/images/fuzz" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" -DQO_ROOT="$root" >/dev/null
cmake --build "$work/build" -j "$jobs"

# New inputs go to a scratch folder; the seed images are only read.
rm -rf "$work/corpus"
mkdir -p "$work/corpus" "$work/findings"
echo "== fuzzing the image decoders for ${seconds}s"
log=$work/fuzz.log
set +e
"$work/build/image_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$work/findings/" "$work/corpus" "$root/testdata/ui/images" >"$log" 2>&1
status=$?
set -e
grep -E 'INFO: seed|#[0-9]+ +DONE|stat::' "$log" || true
if [ "$status" -ne 0 ]; then
  tail -n 80 "$log" >&2
  echo "the image fuzzer failed (exit $status); the input is kept in $work/findings" >&2
  exit 1
fi
echo "fuzzing found nothing"
