#!/usr/bin/env bash
# Runs a command on the current X display under a window manager (openbox):
# starts it, waits until it has taken the display, runs the command, and
# stops the window manager again.
#   with-window-manager.sh COMMAND [ARGS...]
set -u
log=$(mktemp)
trap 'rm -f "$log"' EXIT
openbox --sm-disable --config-file /dev/null >"$log" 2>&1 &
wm=$!
for _ in $(seq 1 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  kill -0 "$wm" 2>/dev/null || { echo "the window manager did not start:" >&2; cat "$log" >&2; exit 1; }
  sleep 0.05
done
"$@"
status=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit $status
