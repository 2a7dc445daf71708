#!/bin/sh
# make fuzz: every fuzz target for SECONDS on its own working corpus
# (FUZZ_DIR/corpus/<target>, topped up from the seeds in the tree each
# time), FUZZ_JOBS targets at a time (all by default), each with FUZZ_FORK
# worker processes (1 by default). libFuzzer runs in fork mode and goes on
# after a finding, so one run shows every fault it meets;
# each finding's input is kept in FUZZ_DIR/findings/<target>/ and its report
# in FUZZ_DIR/logs/<target>.log. Prints executions, exec/s and findings per
# target; fails when there is any finding.
#
#   run_fuzz.sh FUZZ_DIR SECONDS [TARGET...]
set -eu
fuzz_dir=$(cd "$1" && pwd)
seconds=$2
shift 2
table="$fuzz_dir/fuzz_targets.txt"

run_one() {
  line=$(grep "^$1|" "$table")
  binary=$(echo "$line" | cut -d'|' -f2)
  options=$(echo "$line" | cut -d'|' -f3)
  seeds=$(echo "$line" | cut -d'|' -f4)
  corpus="$fuzz_dir/corpus/$1"
  findings="$fuzz_dir/findings/$1"
  mkdir -p "$corpus" "$findings" "$fuzz_dir/logs"
  for dir in $seeds; do
    cp -n "$dir"/* "$corpus"/ 2>/dev/null || true
  done
  # shellcheck disable=SC2086 # OPTIONS is a list of flags
  "$binary" -fork="${FUZZ_FORK:-1}" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -max_total_time="$seconds" \
    -timeout=10 -rss_limit_mb=2560 -artifact_prefix="$findings/" $options "$corpus" \
    >"$fuzz_dir/logs/$1.log" 2>&1 || true
}

if [ "${RUN_FUZZ_ONE:-}" ]; then
  run_one "$RUN_FUZZ_ONE"
  exit 0
fi

targets=${*:-$(cut -d'|' -f1 "$table")}
count=$(echo "$targets" | wc -w)
echo "fuzzing $count targets for $seconds s each, ${FUZZ_JOBS:-$count} at a time"
echo "$targets" | tr ' ' '\n' | RUN_FUZZ_ONE= xargs -P "${FUZZ_JOBS:-$count}" -I{} \
  env RUN_FUZZ_ONE={} "$0" "$fuzz_dir" "$seconds"

total=0
printf '%-14s %12s %8s %9s\n' target executions exec/s findings
for target in $targets; do
  # The fork mode's last status line: "#N: cov: .. exec/s E .. time: Ts".
  status=$(grep -E '^#[0-9]+: cov:' "$fuzz_dir/logs/$target.log" | tail -n 1)
  runs=$(echo "$status" | sed -n 's/^#\([0-9]*\):.*/\1/p')
  rate=$(echo "$status" | sed -n 's/.*exec\/s \([0-9]*\).*/\1/p')
  found=$(find "$fuzz_dir/findings/$target" -type f | wc -l)
  total=$((total + found))
  printf '%-14s %12s %8s %9s\n' "$target" "${runs:-?}" "${rate:-?}" "$found"
done
if [ "$total" -ne 0 ]; then
  echo "$total finding(s): inputs in $fuzz_dir/findings/, reports in $fuzz_dir/logs/"
  exit 1
fi
