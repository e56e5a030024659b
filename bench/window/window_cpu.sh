#!/usr/bin/env bash
# CPU use of the real program at 1x, per thread, from /proc, on an X display of its own
# (Xvfb, Mesa's software OpenGL): the idle BASIC prompt, or a program that scrolls.
#   window_cpu.sh BELVORA [idle|scroll] [SECONDS]
# Prints one line per thread (percent of one core) and the total of the process; the X
# server's own use is printed apart. With BELVORA_BENCH_SHOT=file.png the screen is saved
# at the end, to see what was measured.
set -euo pipefail
if [ -z "${BELVORA_BENCH_DISPLAY:-}" ]; then
  export BELVORA_BENCH_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
BELVORA=$1 WORKLOAD=${2:-idle} SECONDS_MEASURED=${3:-20}
case "$WORKLOAD" in idle|scroll) ;; *) echo "workload: idle or scroll" >&2; exit 2 ;; esac
PID=""
export HOME=$(mktemp -d)
unset XDG_DATA_HOME XDG_CONFIG_HOME
cleanup() {
  if [ -n "$PID" ] && kill -0 "$PID" 2>/dev/null; then kill "$PID"; wait "$PID" || true; fi
  rm -rf "$HOME"
}
trap cleanup EXIT
mkdir -p "$HOME/.local/share/Belvora"
printf '[ui]\nquick_start_shown=true\n' >"$HOME/.local/share/Belvora/settings.cfg"

"$BELVORA" >"$HOME/belvora.log" 2>&1 &
PID=$!
WIN=$(xdotool search --sync --onlyvisible --name '^Belvora 2\.1$' | head -1)
xdotool windowfocus --sync "$WIN"
sleep 5   # the firmware reaches its prompt

if [ "$WORKLOAD" = scroll ]; then
  # WHILE 1:PRINT TIME:WEND, keys by position (: is the key right of L).
  press() { xdotool keydown "$1"; sleep 0.05; xdotool keyup "$1"; sleep 0.05; }
  for k in w h i l e space 1 semicolon p r i n t space t i m e semicolon w e n d Return; do press "$k"; done
  sleep 2
fi

# utime + stime of every thread, in clock ticks.
threadTicks() {
  for t in /proc/"$1"/task/*; do
    printf '%s %s %s\n' "${t##*/}" "$(awk '{print $14 + $15}' "$t/stat")" "$(tr ' ' _ <"$t/comm")"
  done
}
XVFB=$(pgrep -n -x Xvfb -P "$PPID" || true)
processTicks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
before=$(threadTicks "$PID")
xbefore=$([ -n "$XVFB" ] && processTicks "$XVFB" || echo 0)
sleep "$SECONDS_MEASURED"
after=$(threadTicks "$PID")
[ -n "${BELVORA_BENCH_SHOT:-}" ] && import -window root "$BELVORA_BENCH_SHOT"
xafter=$([ -n "$XVFB" ] && processTicks "$XVFB" || echo 0)
hz=$(getconf CLK_TCK)
join <(sort <<<"$before") <(sort <<<"$after") |
  awk -v hz="$hz" -v s="$SECONDS_MEASURED" -v w="$WORKLOAD" -v pid="$PID" '
    { d = $4 - $2; total += d; name = $1 == pid ? "main (GUI)" : $3 " " $1
      if (d > 0) printf "  %-24s %6.1f %%\n", name, d * 100 / (hz * s) }
    END { printf "%s: whole process %.1f %% of one core over %d s\n", w, total * 100 / (hz * s), s }'
[ -n "$XVFB" ] && awk -v hz="$hz" -v s="$SECONDS_MEASURED" -v d=$((xafter - xbefore)) \
  'BEGIN { printf "  (X server: %.1f %%)\n", d * 100 / (hz * s) }'
true
