#!/usr/bin/env bash
# Runs the whole suite the way a busy two-core machine with a slow disk sees
# it: the tests pinned to two cores while stress-ng keeps those cores and the
# disk busy. A test that fails here but passes on a quiet machine waits on a
# clock instead of a condition.
#   BX_LOAD_CPUS=LIST  the cores for the tests and the load (default 0,1)
#   BX_LOAD_RUNS=N     runs in a row (default 1); each prints its summary
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cpus=${BX_LOAD_CPUS:-0,1}
runs=${BX_LOAD_RUNS:-1}
workers=$(taskset -c "$cpus" nproc)
failed=0
mkdir -p build
for run in $(seq 1 "$runs"); do
  metrics=$(mktemp)
  # One CPU hog per core and one disk writer per core, on the same cores as
  # the tests, for as long as the run lasts.
  stress-ng --cpu "$workers" --hdd "$workers" --hdd-bytes 256M --taskset "$cpus" \
    --timeout 0 --metrics-brief --log-file "$metrics" >/dev/null 2>&1 &
  load=$!
  start=$(date +%s)
  set +e
  BX_TEST_CPUS=$cpus scripts/test.sh > "build/under-load-$run.log" 2>&1
  status=$?
  set -e
  kill -INT "$load" 2>/dev/null || true
  wait "$load" 2>/dev/null || true
  echo "run $run: $(( $(date +%s) - start )) s, load average $(cut -d' ' -f1-3 /proc/loadavg) (end), exit $status"
  grep -E '^[0-9]+% tests passed|^\s+[0-9]+ - ' "build/under-load-$run.log" || true
  grep -E 'cpu|hdd' "$metrics" | grep -v 'dispatching' || true
  rm -f "$metrics"
  [ "$status" -eq 0 ] || failed=1
done
exit "$failed"
