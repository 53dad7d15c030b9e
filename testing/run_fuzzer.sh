#!/usr/bin/env bash
# Builds one libFuzzer program with clang from its own CMake folder and runs it
# over a folder of seed inputs for QO_FUZZ_SECONDS (default 10) a target. Fails
# on any finding, which is kept in WORK_DIR/findings.
# Usage: run_fuzzer.sh SOURCE_ROOT FUZZ_FOLDER FUZZER SEED_FOLDER MAX_LEN WORK_DIR [CMAKE_ARG...]
# (the two folders relative to SOURCE_ROOT; MAX_LEN 0 lets libFuzzer choose).
# A program that holds several targets names them when run with
# QO_FUZZ_TARGET=list and is then run once per target; QO_FUZZ_MULTI=1 asks for that.
# With QO_FUZZ_BOUNDED=FOLDER each input there first runs once in every target
# and must finish within QO_FUZZ_BOUND_SECONDS (default 10): inputs that the
# product reads quickly, so that the fuzz build is seen to run its code paths.
set -euo pipefail
root=$1 folder=$2 fuzzer=$3 seeds=$4 max_len=$5 work=$6
shift 6
seconds=${QO_FUZZ_SECONDS:-10}
jobs=$(( $(nproc) > 2 ? $(nproc) / 2 : 1 ))

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$root/$folder" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" -DQO_ROOT="$root" "$@" >/dev/null
cmake --build "$work/build" -j "$jobs"
program=$work/build/$fuzzer
mkdir -p "$work/findings"

# run_logged LOG PATTERN NAME SUFFIX COMMAND...: runs COMMAND into LOG and
# shows its lines that match PATTERN; when it fails, the log's end, then
# "NAME failed (exit N)SUFFIX", and the script fails.
run_logged() {
  local log=$1 pattern=$2 name=$3 suffix=$4 status
  shift 4
  set +e
  "$@" >"$log" 2>&1
  status=$?
  set -e
  grep -E "$pattern" "$log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 80 "$log" >&2
    echo "$name failed (exit $status)$suffix" >&2
    exit 1
  fi
}

# run_target NAME [VAR=VALUE...]: one run, its new inputs in a scratch folder
# of its own, so the seeds are only read.
run_target() {
  local name=$1; shift
  rm -rf "$work/corpus-$name"
  mkdir -p "$work/corpus-$name"
  echo "== running $name over $seeds for ${seconds}s"
  run_logged "$work/fuzz-$name.log" 'INFO: seed|#[0-9]+ +DONE|stat::' "$name" "; the input is kept in $work/findings" \
    env "$@" "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
    -print_final_stats=1 -artifact_prefix="$work/findings/$name-" "$work/corpus-$name" "$root/$seeds"
}

# run_bounded NAME [VAR=VALUE...]: each input of QO_FUZZ_BOUNDED once, in time.
run_bounded() {
  [ -n "${QO_FUZZ_BOUNDED:-}" ] || return 0
  local name=$1; shift
  local bound=${QO_FUZZ_BOUND_SECONDS:-10}
  echo "== running $name over each input of $QO_FUZZ_BOUNDED within ${bound}s"
  run_logged "$work/bounded-$name.log" '^Executed ' "$name" " on an input of $QO_FUZZ_BOUNDED" \
    env "$@" "$program" -timeout="$bound" -rss_limit_mb=2048 "$QO_FUZZ_BOUNDED"/*
}

if [ "${QO_FUZZ_MULTI:-0}" = 1 ]; then
  targets=$(QO_FUZZ_TARGET=list "$program")
  [ -n "$targets" ] || { echo "$fuzzer names no target" >&2; exit 1; }
  for target in $targets; do run_bounded "$target" QO_FUZZ_TARGET="$target"; done
  for target in $targets; do run_target "$target" QO_FUZZ_TARGET="$target"; done
else
  run_bounded "$fuzzer"
  run_target "$fuzzer"
fi
echo "fuzzing found nothing"
