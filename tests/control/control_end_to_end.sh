#!/usr/bin/env bash
# Machine control and snapshots in the real program, driven by xdotool and read from
# screenshots (kept in ARTEFACT_DIR): a counting BASIC program saved with Shift+F4 while it
# runs and loaded with F4 in a fresh process, where it counts on from there and LIST shows
# it; F8 and the PAUSE button; F5 after F8; the beam lines of a Debugger pause; F12 and
# RESET; the options read back from settings.cfg; a snapshot save under a file-size limit
# reported, the old file whole.
#   control_end_to_end.sh BELVORA SCREEN_TEXT OS_ROM ARTEFACT_DIR
set -euo pipefail
source "$(dirname "$0")/../frontend/e2e_lib.sh"
own_display "$@"
BELVORA=$1 SCREEN_TEXT=$2 OS_ROM=$3 OUT=$4
fresh_home
SNA="$HOME/snapshots"
mkdir -p "$SNA"

PROGRAM="10 n=n+1:locate 1,1:print n:goto 10"
LISTED="10 n=n+1:LOCATE 1,1:PRINT n:GOTO 10"
# NAME: the number the program prints at the top left (the first row that is not blank),
# read from a new shot; empty when the program's line is not on the screen or a digit does
# not read (a shot of a frame drawn while the number was being written).
counter() {
  shot "$1"
  "$SCREEN_TEXT" "$OUT/$1.png" "$OS_ROM" --rows "goto 10" >"$OUT/$1.txt" || return 0
  sed -n '3,$p' "$OUT/$1.txt" | grep -m1 . | grep -xE ' *[0-9]+' | tr -d ' ' || true
}
# NAME: waits up to 10 s for a number from counter.
counted() {
  local n=""
  for _ in $(seq 1 20); do
    n=$(counter "$1")
    [ -n "$n" ] && break
    sleep 0.5
  done
  echo "$n"
}
# Menu entries by their place in the window: the title in the menu bar, then the entry.
menu() { focus; xdotool mousemove $((X + $1)) $((Y + 9)) click 1; sleep 0.5; xdotool mousemove $((X + $2)) $((Y + $3)) click 1; sleep 0.3; }
# LINE...: Input > Auto-type..., the lines typed into its editor, OK; waits until the
# machine has typed them (the last line ends up on the screen).
autotype() {
  menu 191 233 113
  dialog "Auto-type"
  local line
  for line in "$@"; do
    xdotool type --delay 10 "$line"
    xdotool key Return
  done
  # OK: the left one of the two buttons at the bottom right.
  eval "$(xdotool getwindowgeometry --shell "$DIALOG" | sed 's/^/BOX_/')"
  xdotool mousemove $((BOX_X + BOX_WIDTH - 154)) $((BOX_Y + BOX_HEIGHT - 28)) click 1
  sleep 0.5
  window_shown '^Auto-type$' && fail "the auto-type dialog stays open"
  return 0
}
# NAME: waits up to 30 s for the screen of a fresh boot: the banner, and no "print" of an
# earlier program or auto-type.
rebooted() {
  for _ in $(seq 1 60); do
    sleep 0.5
    shot "$1"
    if "$SCREEN_TEXT" "$OUT/$1.png" "$OS_ROM" "BASIC 1.1" "Ready" >"$OUT/$1.txt" &&
      ! "$SCREEN_TEXT" "$OUT/$1.png" "$OS_ROM" "print" >>"$OUT/$1.txt"; then return 0; fi
  done
  cat "$OUT/$1.txt"
  return 1
}
# The status bar under the menu bar (23) and the screen (544); PAUSE and RESET at its right.
BAR_Y=$((23 + 544))
click() { focus; xdotool mousemove $((X + $1)) $((Y + $2)) click 1; sleep 0.3; xdotool mousemove $((X + 5)) $((Y + 300)); }
pauseButton() { convert "$OUT/$1.png" -crop "25x13+$((X + 735))+$((Y + BAR_Y + 4))" +repage -format '%#' info:; }
window_shown() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }

# 1. The counter typed in and run; F8 holds it, the PAUSE button pressed; F5 then does
#    nothing; the PAUSE button resumes it.
start_belvora
shows boot "Ready" || fail "boot screen not shown"
autotype "$PROGRAM" "run"
first=$(counted running-1)
[ -n "$first" ] || fail "the program does not count"
sleep 1
second=$(counted running-2)
[ "$second" -gt "$first" ] || fail "the counter stays at $first"
RUNNING_BUTTON=$(pauseButton running-2)

# A pause in the middle of a digit's bytes leaves it unreadable: resume and pause again.
held=""
for _ in 1 2 3; do
  focus
  xdotool key F8
  sleep 1
  held=$(counter paused-1)
  [ -n "$held" ] && break
  xdotool key F8
  sleep 0.5
done
[ -n "$held" ] || fail "no counter to read while paused"
[ "$(pauseButton paused-1)" != "$RUNNING_BUTTON" ] || fail "F8 left the PAUSE button up"
xdotool key F5
sleep 1
window_shown '^Belvora debugger$' && fail "F5 after F8 opened the Debugger"
[ "$(counted paused-2)" = "$held" ] || fail "the counter moved while paused ($held)"
click 748 $((BAR_Y + 11))
sleep 1
resumed=$(counted resumed)
[ "$resumed" -gt "$held" ] || fail "the PAUSE button did not resume ($held, $resumed)"
[ "$(pauseButton resumed)" = "$RUNNING_BUTTON" ] || fail "the PAUSE button stays down after resuming"

# F5 pauses for the Debugger: the beam lines cross the screen where the beam is, so they can
# fall outside it; up to five pauses must show each of them once, and F5 in the Debugger takes
# them away again. A line is a row or column of the screen that differs from a shot taken
# while running nearly all along (the counter changes only a few cells).
beam_lines() {
  /usr/bin/python3 - "$OUT/$1.png" "$OUT/$2.png" "$X" "$((Y + 23))" <<'EOF2'
import sys
from PIL import Image, ImageChops
x0, y0 = int(sys.argv[3]), int(sys.argv[4])
a, b = (Image.open(p).convert("L").crop((x0, y0, x0 + 768, y0 + 544)) for p in sys.argv[1:3])
d = ImageChops.difference(a, b).point(lambda v: 255 if v > 24 else 0).load()
rows = sum(1 for y in range(544) if sum(1 for x in range(768) if d[x, y]) > 700)
cols = sum(1 for x in range(768) if sum(1 for y in range(544) if d[x, y]) > 500)
print(rows, cols)
EOF2
}
h_seen="" v_seen=""
for try in 1 2 3 4 5; do
  shot before-debug-$try
  focus
  xdotool key F5
  DBG=$(window_named '^Belvora debugger$')
  xdotool windowmove --sync "$DBG" 1100 0   # off the screen shots
  sleep 1
  shot debug-pause-$try
  read -r h v <<<"$(beam_lines before-debug-$try debug-pause-$try)"
  echo "debugger pause $try: $h rows and $v columns of line"
  [ "$h" -gt 0 ] && h_seen=1
  [ "$v" -gt 0 ] && v_seen=1
  xdotool windowfocus --sync "$DBG"
  sleep 0.2
  xdotool key F5
  for _ in $(seq 1 50); do window_shown '^Belvora debugger$' || break; sleep 0.1; done
  window_shown '^Belvora debugger$' && fail "F5 in the Debugger did not run on"
  sleep 1
  shot debug-resumed-$try
  [ "$(beam_lines before-debug-$try debug-resumed-$try)" = "0 0" ] || fail "the beam lines stay after resuming"
  [ -n "$h_seen" ] && [ -n "$v_seen" ] && break
done
[ -n "$h_seen" ] || fail "no horizontal beam line in five Debugger pauses"
[ -n "$v_seen" ] || fail "no vertical beam line in five Debugger pauses"

# 2. Shift+F4 while it runs, the name typed into the file dialog; Quit.
before=$(counted before-save)
openfile shift+F4 "Save snapshot" "$SNA/counter"
for _ in $(seq 1 50); do [ -s "$SNA/counter.sna" ] && break; sleep 0.1; done
[ -s "$SNA/counter.sna" ] || fail "no counter.sna"
after=$(counted after-save)
echo "saved between $before and $after"
quit_belvora
[ "$STATUS" = 0 ] || fail "exit code $STATUS"

# 3. A fresh process: F4 and the name; the counter goes on from the saved value and grows.
start_belvora
shows boot-2 "Ready" || fail "boot screen not shown after the restart"
[ -z "$(counter fresh)" ] || fail "the fresh machine shows the program"
openfile F4 "Load snapshot" "$SNA/counter.sna"
loaded=$(counted loaded-1)
[ -n "$loaded" ] || fail "the loaded snapshot does not count"
[ "$loaded" -ge "$before" ] || fail "the counter started again: $loaded after saving at $before"
sleep 1
grown=$(counted loaded-2)
[ "$grown" -gt "$loaded" ] || fail "the loaded counter stays at $loaded"
echo "loaded at $loaded, then $grown"

# Esc twice breaks into BASIC; LIST shows the program with its keywords in capitals.
focus
press Escape
press Escape
command listed "list" "$LISTED" "Ready" || fail "LIST does not show the program"

# 4. F12 reboots and drops an auto-type still running; RESET reboots.
autotype "print \"$(printf 'x%.0s' $(seq 1 150))\""
focus
xdotool key F12
rebooted reset-f12 || fail "F12 did not reboot"
sleep 3
rebooted reset-f12-later || fail "the auto-type went on after F12"
autotype "$PROGRAM" "run"
[ -n "$(counted running-3)" ] || fail "the program does not count"
click 748 $((BAR_Y + 32))
rebooted reset-button || fail "RESET did not reboot"
quit_belvora
[ "$STATUS" = 0 ] || fail "exit code $STATUS"

# 5. The options of the machine menus, none at its default, under a file-size limit below a
#    snapshot's size: the right Shift key types \; Shift+F4 onto an existing snapshot is
#    reported and leaves it whole; Quit writes every option back as it was.
OPTIONS="[machine]
system=CPC6128
crtc_type=2
[memory]
ram_512k_expansion=true
[input]
joystick_emulation=true
joystick_preset=2
[keyboard]
right_shift_as_backslash=true
[audio]
enabled=false
sfx=false
tape=false
output_mode=2
latency_frames=512
[debugger]
breakpoints_enabled=false
[ui]
quick_start_shown=true
"
printf '%s' "$OPTIONS" >"$DATA/settings.cfg"
cp "$SNA/counter.sna" "$SNA/old.sna"
OLD_MD5=$(md5sum <"$SNA/old.sna")
start_belvora prlimit --fsize=65536
shows boot-limited "BASIC 1.1" "Ready" || fail "no boot with the options"
typed=""
for _ in 1 2 3; do
  focus
  press 62   # the right Shift by its key code: xdotool sends the keysym with the left one held
  if TRIES=6 shows backslash "Ready" '\'; then typed=1; break; fi
done
[ -n "$typed" ] || fail "the right Shift key does not type \\"
openfile shift+F4 "Save snapshot" "$SNA/old"
# The dialog knows the name is old.sna before the write: it asks first, and Yes replaces it.
sleep 1
[ -n "$(small_window "Save snapshot")" ] || fail "no question about replacing old.sna"
xdotool key y
sleep 1
kill -0 "$PID" 2>/dev/null || fail "the save under the file-size limit ended the program"
DIALOG=$(small_window "Save snapshot")
shot write-refused
[ -n "$DIALOG" ] || fail "the file dialog stays open instead of a message"
xdotool windowfocus --sync "$DIALOG"
xdotool key Return
sleep 0.5
[ "$(md5sum <"$SNA/old.sna")" = "$OLD_MD5" ] || fail "the failed save changed old.sna"
[ "$(ls "$SNA")" = "$(printf 'counter.sna\nold.sna')" ] || fail "left in the folder: $(ls "$SNA")"
quit_belvora
[ "$STATUS" = 0 ] || fail "exit code $STATUS"
python3 - "$DATA/settings.cfg" "$OPTIONS" <<'EOF2' || fail "options not written back"
import configparser, sys
saved, wanted = configparser.ConfigParser(), configparser.ConfigParser()
saved.read(sys.argv[1])
wanted.read_string(sys.argv[2])
wrong = [f"{s}/{k}={saved.get(s, k, fallback=None)}, not {v}"
         for s in wanted.sections() for k, v in wanted[s].items() if saved.get(s, k, fallback=None) != v]
print("\n".join(wrong))
sys.exit(1 if wrong else 0)
EOF2

echo "PASS"
