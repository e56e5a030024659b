#!/usr/bin/env bash
# The workbench end to end, on an X display of its own: a source opened in the assembler
# window is assembled onto a blank disc in drive A; the emulated machine lists and runs it
# and saves a file of its own beside it; after Quit, cpmtools, pasmo and a header reader
# check the image. Then code deployed into RAM runs from its RUN address.
#   workbench_end_to_end.sh BELVORA SCREEN_TEXT OS_ROM ARTEFACT_DIR
set -euo pipefail
if [ -z "${BELVORA_E2E_DISPLAY:-}" ]; then
  export BELVORA_E2E_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 2000x1200x24" "$0" "$@"
fi
BELVORA=$1 SCREEN_TEXT=$2 OS_ROM=$3 OUT=$4
# The shared screen and key helpers; this script keeps its own display, home, start and quit.
source "$(dirname "$0")/../frontend/e2e_lib.sh"
mkdir -p "$OUT"
rm -f "$OUT"/*.png "$OUT"/*.txt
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

DISC="$HOME/work/disc.dsk"
mkdir -p "$HOME/work" "$DATA"
dskform -type edsk -format cpcdata "$DISC" >/dev/null
printf '[ui]\nquick_start_shown=true\n[media]\ndisk_a=%s\n' "$DISC" >"$DATA/settings.cfg"

# The program: its text without the WRITE line is what pasmo assembles; the editor gets the
# last line typed into it.
BODY=' org &4000
 jr start
msg: db "HELLO FROM DISC",0
start: ld hl,msg
next: ld a,(hl)
 or a
 jr z,done
 call #BB5A
 inc hl
 jr next
done:'
printf ' write direct "hello.bin"\n%s\n' "$BODY" >"$HOME/work/hello.asm"
printf '%s\n jr $\n' "$BODY" >"$HOME/work/body.asm"

shot() { import -window "$WIN" "$OUT/$1.png"; }
# Waits up to 15 s until the emulated screen shows every text; the last screenshot stays as NAME.png.
screen_shows() { TRIES=30 shows "$@"; }
# LINE: waits up to 30 s until the last rows of the screen are LINE and Ready: the command ended.
command_done() {
  local rows
  for _ in $(seq 1 60); do
    sleep 0.5
    shot done
    "$SCREEN_TEXT" "$OUT/done.png" "$OS_ROM" --rows Ready >"$OUT/done.txt" || continue
    rows=$(tail -n +3 "$OUT/done.txt" | sed 's/^ *//' | grep -v '^$' | tail -2) # the border's cells lead
    [ "$rows" = "$1"$'\n'"Ready" ] && return 0
  done
  return 1
}
# Types on the emulated keyboard, keys by position: " is Shift with 2.
type_cpc() {
  xdotool windowfocus --sync "$WIN"
  local text=$1 i c
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    case "$c" in
      '"') shifted 2 ;;
      ' ') press space ;;
      *) press "$c" ;;
    esac
  done
  press Return
}
# Types a line and waits for its texts; a key lost on a loaded host only gives "Syntax
# error", so the line is typed up to three times.
type_typed() {
  local line=$1 name=$2 attempt; shift 2
  for attempt in 1 2 3; do
    type_cpc "$line"
    screen_shows "$name" "$@" && return 0
    echo "attempt $attempt at $line: not seen"
  done
  return 1
}
# The text of the assembler's output pane: a mouse selection there is the X primary selection.
pane_text() {
  eval "$(xdotool getwindowgeometry --shell "$ASM")"
  xdotool mousemove --window "$ASM" $((WIDTH - 30)) $((HEIGHT - 40)) mousedown 1
  xdotool mousemove --window "$ASM" 5 60 sleep 0.2 mouseup 1
  sleep 0.3
  xclip -o -selection primary
}
# Types lines into the assembler's editor, each ended with Return.
type_lines() {
  local line
  for line in "$@"; do
    xdotool type --delay 20 "$line"
    xdotool key Return
  done
}
# Keyboard focus into the editor (the output pane keeps it after a selection there).
editor_focus() {
  xdotool windowfocus --sync "$ASM"
  xdotool mousemove --window "$ASM" 400 200 click 1
}
start_belvora() {
  "$BELVORA" >>"$OUT/belvora.log" 2>&1 &
  PID=$!
  WIN=$(window_named '^Belvora 2\.1$')
  [ -n "$WIN" ] || fail "no main window"
  xdotool windowmove --sync "$WIN" 0 0 || true
  TRIES=120 shows "boot$1" "Ready" || fail "boot screen not shown"
  xdotool windowfocus --sync "$WIN"
  xdotool key F6
  ASM=$(window_named 'Assembler$')
  [ -n "$ASM" ] || fail "no assembler window"
  xdotool windowmove --sync "$ASM" 1000 0 || true
  xdotool windowfocus --sync "$ASM"
}
# NAME LAST: Build > Assemble, then the output pane into $OUT/NAME.txt once its last line is
# LAST (at most 60 s: the pane is read from the selection, which comes when the run is done).
build_assemble() {
  xdotool windowfocus --sync "$ASM"
  xdotool key alt+b
  sleep 0.3
  xdotool key a
  for _ in $(seq 1 60); do
    pane_text >"$OUT/$1.txt"
    [ "$(tail -1 "$OUT/$1.txt")" = "$2" ] && break
    sleep 0.5
  done
}
# TITLE [PATH]: saves the current tab, under PATH when it is untitled, and waits for the
# window title of the saved tab.
save_tab() {
  xdotool windowfocus --sync "$ASM"
  xdotool key ctrl+s
  if [ -n "${2:-}" ]; then
    DIALOG=$(window_named '^Save Source$')
    xdotool windowfocus --sync "$DIALOG"
    xdotool type --delay 20 "$2"
    xdotool key Return
  fi
  [ -n "$(window_named "$1")" ]
}
quit_belvora() {
  xdotool windowfocus --sync "$WIN"
  xdotool key ctrl+q
  for _ in $(seq 1 600); do
    kill -0 "$PID" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$PID" 2>/dev/null && fail "still running after Quit"
  wait "$PID" || fail "exit code $?"
  PID=""
}

# 1. Code typed into a new tab goes into RAM while BASIC waits at "Ready", and RUN starts it
# with no debugger in sight.
start_belvora 1
type_lines ' org &4000' 'start: ld hl,banner' 'loop: ld a,(hl)' ' or a' ' jr z,stop_here' ' call #BB5A' ' inc hl' \
  ' jr loop' 'stop_here: jr $' 'banner: db "RAM OK",0' ' run start'
build_assemble pane_ram "RUN from &4000"
import -window "$ASM" "$OUT/ram.png"
cat "$OUT/pane_ram.txt"
grep -q '^poked [0-9]* bytes at &4000 \[RAM&C0\]$' "$OUT/pane_ram.txt" || fail "no poked line"
[ "$(tail -1 "$OUT/pane_ram.txt")" = "RUN from &4000" ] || fail "RUN is not the last line"
TRIES=120 shows ram_screen "RAM OK" || fail "RAM OK not shown"
if xdotool search --onlyvisible --name '^Belvora debugger$' >/dev/null 2>&1; then fail "a Debugger opened"; fi
# A second RUN with a break address: the machine stops there and the Debugger opens.
editor_focus
xdotool key ctrl+End
type_lines ' run start,stop_here'
build_assemble pane_break "RUN from &4000, break at &400D"
[ "$(tail -1 "$OUT/pane_break.txt")" = "RUN from &4000, break at &400D" ] || fail "no RUN line with the break"
DEBUGGER=""
for _ in $(seq 1 600); do
  DEBUGGER=$(xdotool search --onlyvisible --name '^Belvora debugger$' 2>/dev/null | head -1 || true)
  [ -n "$DEBUGGER" ] && break
  sleep 0.1
done
[ -n "$DEBUGGER" ] || fail "the Debugger did not open at the break"
import -window "$DEBUGGER" "$OUT/debugger.png"
save_tab '^ram\.asm — Assembler$' "$HOME/work/ram.asm"
quit_belvora

# 2. A source opened through File > Open, with a line typed into it, goes onto the disc.
start_belvora 2
xdotool key ctrl+o
DIALOG=$(window_named '^Open Source$')
[ -n "$DIALOG" ] || fail "no open dialog"
xdotool windowfocus --sync "$DIALOG"
xdotool type --delay 20 "$HOME/work/hello.asm"
xdotool key Return
[ -n "$(window_named '^hello\.asm — Assembler$')" ] || fail "source not opened"
xdotool windowfocus --sync "$ASM"
xdotool key ctrl+End
xdotool type --delay 30 ' jr $'
[ -n "$(window_named '^\*hello\.asm — Assembler$')" ] || fail "typing did not reach the editor"
pasmo --bin "$HOME/work/body.asm" "$HOME/work/pasmo.bin" >/dev/null
BYTES=$(stat -c %s "$HOME/work/pasmo.bin")
build_assemble pane "Assembled 0 bytes into emulator memory and $BYTES bytes to disc A."
import -window "$ASM" "$OUT/assembled.png"
cat "$OUT/pane.txt"
grep -qxF "emitted $BYTES bytes to disc file \"hello.bin\"" "$OUT/pane.txt" || fail "no emitted line for $BYTES bytes"
grep -qxF "wrote $((BYTES + 128)) bytes ($BYTES + 128 header) as HELLO.BIN to drive A (non-persistent)" "$OUT/pane.txt" \
  || fail "no AMSDOS report"
grep -qxF "  load=&4000 exec=&4000 blocks=1 extents=1 (DATA)" "$OUT/pane.txt" || fail "no (DATA) line"
[ "$(tail -1 "$OUT/pane.txt")" = "Assembled 0 bytes into emulator memory and $BYTES bytes to disc A." ] || fail "summary"
save_tab '^hello\.asm — Assembler$'

# The machine sees the new directory without the disc going in again, and its own SAVE
# keeps the file.
type_typed "cat" cat "HELLO   .BIN" || fail "CAT does not list HELLO.BIN"
saved=""
for attempt in 1 2 3; do
  type_cpc 'save"x"'
  command_done 'save"x"' || { echo "attempt $attempt at SAVE: not seen to end"; continue; }
  type_cpc "cat"
  if screen_shows cat_after_save "HELLO   .BIN" "X       .BAS"; then saved=1; break; fi
  echo "attempt $attempt at SAVE: X.BAS not listed"
done
[ -n "$saved" ] || fail "CAT after SAVE lacks a file"
type_typed 'run"hello"' run "HELLO FROM DISC" || fail "the program did not print"
quit_belvora

LISTING=$(cpmls -f cpcdata -T edsk "$DISC")
echo "$LISTING"
echo "$LISTING" | grep -qx "hello.bin" || fail "cpmls lacks hello.bin"
echo "$LISTING" | grep -qx "x.bas" || fail "cpmls lacks x.bas"
fsck.cpm -f cpcdata -T edsk -n "$DISC" >"$OUT/fsck.txt" 2>&1 || { cat "$OUT/fsck.txt"; fail "fsck.cpm"; }
cpmcp -f cpcdata -T edsk "$DISC" 0:hello.bin "$HOME/work/hello.bin"
python3 - "$HOME/work/hello.bin" "$HOME/work/pasmo.bin" <<'EOF' || fail "header or body"
import sys
data = open(sys.argv[1], 'rb').read()
body = open(sys.argv[2], 'rb').read()
h = data[:128]
word = lambda at: h[at] | h[at + 1] << 8
checks = {
    'user': h[0] == 0,
    'name': h[1:12] == b'HELLO   BIN',
    'type': h[18] == 2,
    'length': word(19) == len(body) and word(24) == len(body) and (word(64) | h[66] << 16) == len(body),
    'load': word(21) == 0x4000,
    'exec': word(26) == 0x4000,
    'ff': h[23] == 0xFF,
    'checksum': word(67) == sum(h[:67]) & 0xFFFF,
    'body': data[128:128 + len(body)] == body,
}
bad = [k for k, ok in checks.items() if not ok]
print('header and body:', 'ok' if not bad else 'wrong ' + ', '.join(bad))
sys.exit(1 if bad else 0)
EOF
echo "PASS"
