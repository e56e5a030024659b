#!/usr/bin/env bash
# Runs a command on an X server of its own, so that no other test's window takes the
# keyboard focus from it; Xvfb picks a free display number itself.
#   with_own_display.sh COMMAND [ARG]...
set -euo pipefail
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -f "$fifo"' EXIT
read -r display <"$fifo"
export DISPLAY=":$display"
"$@"
