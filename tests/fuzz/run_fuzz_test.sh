#!/bin/sh
# One fuzz.<target> test: every input of the seed directories once, then
# RUNS inputs generated from them with a fixed seed, so that the run is the
# same each time. A crash, a sanitizer report, a leak, a timeout or a broken
# rule fails the test; the input is left in WORK/artifacts/.
#
#   run_fuzz_test.sh BINARY WORK RUNS "OPTIONS" SEED_DIR...
set -eu
binary=$1 work=$2 runs=$3 options=$4
shift 4
if [ ! -x "$binary" ]; then
  echo "$binary is missing: build the fuzz tree first (make fuzz-build)" >&2
  exit 1
fi
rm -rf "$work"
mkdir -p "$work/generated" "$work/artifacts"
inputs=0
for dir in "$@"; do
  inputs=$((inputs + $(find "$dir" -type f | wc -l)))
done
# shellcheck disable=SC2086 # OPTIONS is a list of flags
exec "$binary" -seed=1 -runs=$((inputs + runs)) -timeout=25 -rss_limit_mb=2560 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" $options "$work/generated" "$@"
