#!/usr/bin/env bash
# The application end to end on an X display of its own, with an empty home folder: first
# start, boot screen on a real screenshot, typing through X key events, Quit.
#   end_to_end.sh BELVORA SCREEN_TEXT OS_ROM ARTEFACT_DIR
set -euo pipefail
if [ -z "${BELVORA_E2E_DISPLAY:-}" ]; then
  # A display of our own: no other test's window can take the keyboard focus.
  export BELVORA_E2E_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
BELVORA=$1 SCREEN_TEXT=$2 OS_ROM=$3 OUT=$4
mkdir -p "$OUT"
PID=""
export HOME=$(mktemp -d)
unset XDG_DATA_HOME XDG_CONFIG_HOME
DATA="$HOME/.local/share/Belvora"
cleanup() {
  if [ -n "$PID" ] && kill -0 "$PID" 2>/dev/null; then kill "$PID"; fi
  rm -rf "$HOME"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; [ -f "$OUT/belvora.log" ] && cat "$OUT/belvora.log"; exit 1; }

"$BELVORA" >"$OUT/belvora.log" 2>&1 &
PID=$!
WIN=$(xdotool search --sync --onlyvisible --name '^Belvora 2\.1$' | head -1)
[ -n "$WIN" ] || fail "no main window"
# The first run shows the quick start over the window; Escape closes it.
QUICK=$(xdotool search --sync --onlyvisible --name '^Quick start$' | head -1)
[ -n "$QUICK" ] || fail "no quick start on the first run"
xdotool windowfocus --sync "$QUICK"
xdotool key Escape
for _ in $(seq 1 50); do
  xdotool search --onlyvisible --name '^Quick start$' >/dev/null || break
  sleep 0.1
done
xdotool search --onlyvisible --name '^Quick start$' >/dev/null && fail "Escape left the quick start open"
xdotool windowfocus --sync "$WIN"
eval "$(xdotool getwindowgeometry --shell "$WIN")"
xdotool mousemove $((X + 5)) $((Y + 300))

for f in settings.cfg ROM/BIOS_6128.bin ROM/BASIC_6128.bin ROM/AMSDOS_6128.bin; do
  [ -f "$DATA/$f" ] || fail "data folder lacks $f"
done
for d in BIN CDT CPR DSK ROM; do [ -d "$DATA/$d" ] || fail "data folder lacks $d"; done
grep -q '^quick_start_shown=true' "$DATA/settings.cfg" || fail "first run not recorded"

# Boot screen: the banner and the prompt, blue paper and yellow text.
booted=""
for _ in $(seq 1 20); do
  sleep 0.5
  import -window root "$OUT/boot.png"
  if "$SCREEN_TEXT" "$OUT/boot.png" "$OS_ROM" "BASIC 1.1" "Ready" >"$OUT/boot.txt"; then booted=1; break; fi
done
cat "$OUT/boot.txt"
[ -n "$booted" ] || fail "boot screen not shown"

# CPU use of the whole process at 1x, over 5 seconds.
ticks() { awk '{print $14 + $15}' "/proc/$PID/stat"; }
t0=$(ticks); sleep 5; t1=$(ticks)
echo "cpu use at 1x: $(( (t1 - t0) * 100 / ($(getconf CLK_TCK) * 5) )) %"

# PRINT 6*7 on the machine's keyboard: keys by position, so * is Shift with the key right of L.
press() { xdotool keydown "$1"; sleep 0.08; xdotool keyup "$1"; sleep 0.08; }
# On a heavily loaded host a key can be held too short (lost) or too long (auto-repeat);
# a line typed wrong only gives "Syntax error", so try it up to three times.
answered=""
for attempt in 1 2 3; do
  xdotool windowfocus --sync "$WIN"
  for k in p r i n t space 6; do press "$k"; done
  xdotool keydown shift; sleep 0.08; press semicolon; xdotool keyup shift; sleep 0.08
  press 7; press Return
  for _ in $(seq 1 6); do
    sleep 0.5
    import -window root "$OUT/answer.png"
    if "$SCREEN_TEXT" "$OUT/answer.png" "$OS_ROM" "print 6*7" " 42" >"$OUT/answer.txt"; then answered=1; break; fi
  done
  [ -n "$answered" ] && break
  echo "attempt $attempt typed wrong:"; cat "$OUT/answer.txt"
done
cat "$OUT/answer.txt"
[ -n "$answered" ] || fail "42 not shown"

# Quit writes the settings again and ends the process with exit code 0.
rm "$DATA/settings.cfg"
xdotool windowfocus --sync "$WIN"
xdotool key ctrl+q
for i in $(seq 1 100); do
  if ! kill -0 "$PID" 2>/dev/null; then break; fi
  # A shortcut lost on a loaded host leaves the window open: ask once more.
  if [ "$i" = 30 ] && xdotool search --onlyvisible --name '^Belvora 2\.1$' >/dev/null; then
    echo "Quit not seen after 3 s, pressed again"; xdotool key ctrl+q
  fi
  sleep 0.1
done
if kill -0 "$PID" 2>/dev/null; then
  xdotool search --onlyvisible --name '^Belvora 2\.1$' >/dev/null && fail "window still open after Quit"
  fail "still running 10 s after Quit closed the window"
fi
wait "$PID" && status=0 || status=$?
[ "$status" = 0 ] || fail "exit code $status"
grep -q '^system=CPC6128' "$DATA/settings.cfg" || fail "settings not written on exit"
echo "PASS"
