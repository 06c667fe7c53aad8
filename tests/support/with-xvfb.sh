#!/usr/bin/env bash
# Runs a command under an X server of its own, as `xvfb-run -a` does, but
# safe when many start at once: `xvfb-run -a` picks the first display whose
# lock file is missing, so two runs started together can both pick one and
# the loser's command may end up on the winner's server, which refuses it
# ("Authorization required"). Here the server picks a free display itself
# (-displayfd) and tells which; it listens on no network and checks no
# cookie, so only local clients reach it.
#   with-xvfb.sh [-s "SERVER ARGS"] COMMAND [ARGS...]
set -u
server_args=(-screen 0 1280x1024x24)
if [ "${1:-}" = -s ]; then
  read -r -a server_args <<<"$2"
  shift 2
fi
[ $# -gt 0 ] || { echo "usage: with-xvfb.sh [-s \"SERVER ARGS\"] COMMAND [ARGS...]" >&2; exit 2; }

work=$(mktemp -d)
xvfb=
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -nolisten tcp "${server_args[@]}" 3>"$work/display" >"$work/log" 2>&1 &
xvfb=$!
# The number is written once the server accepts connections.
for _ in $(seq 1 600); do
  [ -s "$work/display" ] && break
  if ! kill -0 "$xvfb" 2>/dev/null; then
    echo "Xvfb did not start:" >&2
    cat "$work/log" >&2
    exit 1
  fi
  sleep 0.05
done
if [ ! -s "$work/display" ]; then
  echo "Xvfb did not start within 30 s" >&2
  exit 1
fi

DISPLAY=":$(tr -d "[:space:]" <"$work/display")" "$@"
status=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
xvfb=
exit $status
