#!/usr/bin/env bash
# Runs one libFuzzer target briefly over its seed corpus. The seeds are copied
# so that the run never writes into the source tree. A dictionary named after
# the target beside its source (fuzz/<Module>/<target>.dict) is used if there.
set -euo pipefail
bin=$1; seeds=$2
secs=${BX_FUZZ_SECONDS:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
if [ -d "$seeds" ]; then cp -r "$seeds"/. "$work/corpus/"; fi
dict=$(cd "$(dirname "$seeds")/.." 2>/dev/null && pwd)/$(basename "$bin").dict
extra=()
if [ -f "$dict" ]; then extra+=(-dict="$dict"); fi
cd "$work"
# Undefined behaviour ends the run as a crash does (the build does not
# recover from it either).
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
exec "$bin" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 "${extra[@]}" "$work/corpus"
