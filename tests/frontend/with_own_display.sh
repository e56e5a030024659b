#!/usr/bin/env bash
# Runs a command on an X server of its own, so that no other test's window takes the
# keyboard focus from it; Xvfb picks a free display number itself.
#   with_own_display.sh [--screen WxH] [--window-manager CONFIG] COMMAND [ARG]...
# --screen gives the screen's size (1280x1024 without it); --window-manager runs openbox with
# that configuration file, and the command starts once openbox manages the screen.
set -euo pipefail
screen=1280x1024
wm_config=""
while [ $# -gt 0 ]; do
  case "$1" in
    --screen) screen=$2; shift 2 ;;
    --window-manager) wm_config=$2; shift 2 ;;
    *) break ;;
  esac
done
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
wm=""
trap '[ -n "$wm" ] && kill "$wm" 2>/dev/null; kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -f "$fifo"' EXIT
read -r display <"$fifo"
export DISPLAY=":$display"
if [ -n "$wm_config" ]; then
  openbox --config-file "$wm_config" >/dev/null 2>&1 &
  wm=$!
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
fi
"$@"
