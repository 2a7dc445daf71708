#!/bin/sh
# Whether the seeds in the tree are the generator's: every file that
# fuzz_seeds writes must be in tests/fuzz/ with the same bytes (the tree may
# hold more: hand-written seeds, and inputs kept from fuzzing runs).
#
#   check_seeds.sh FUZZ_SEEDS TESTS_FUZZ_DIR WORK
set -eu
generator=$1 tree=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
ASAN_OPTIONS=detect_leaks=0 "$generator" "$work"
stale=0
for file in $(cd "$work" && find . -type f | sort); do
  if ! cmp -s "$work/$file" "$tree/$file"; then
    echo "tests/fuzz/${file#./} is not what fuzz_seeds writes" >&2
    stale=1
  fi
done
if [ "$stale" -ne 0 ]; then
  echo "regenerate the seeds: $generator $tree" >&2
fi
exit "$stale"
