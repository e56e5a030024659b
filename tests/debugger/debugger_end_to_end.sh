#!/usr/bin/env bash
# The Debugger in the real application on an X display of its own, driven by X key events:
# a program loaded through "Load binary...", a breakpoint set with F3 and F9, the machine
# entering it from BASIC; the listing read from screenshots (kept in ARTEFACT_DIR).
#   debugger_end_to_end.sh BELVORA SCREEN_TEXT OS_ROM PROGRAM ARTEFACT_DIR
set -euo pipefail
if [ -z "${BELVORA_E2E_DISPLAY:-}" ]; then
  export BELVORA_E2E_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1700x1000x24" "$0" "$@"
fi
BELVORA=$1 SCREEN_TEXT=$2 OS_ROM=$3 PROGRAM=$4 OUT=$5
mkdir -p "$OUT"
PID=""
export HOME=$(mktemp -d)
unset XDG_DATA_HOME XDG_CONFIG_HOME
DATA="$HOME/.local/share/Belvora"
cleanup() {
  if [ -n "$PID" ] && kill -0 "$PID" 2>/dev/null; then kill "$PID"; wait "$PID" 2>/dev/null || true; fi
  rm -rf "$HOME"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$OUT/belvora.log" ] && cat "$OUT/belvora.log"; exit 1; }

# TITLE [TRIES]: waits up to 60 s (TRIES tenths of a second) for a visible window of that
# title and prints its id. A loaded host is slow, so the limits are only a safety net.
window() {
  local id=""
  for _ in $(seq 1 "${2:-600}"); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
# TITLE [TRIES]: waits up to 60 s (TRIES tenths of a second) until no window of that title shows.
gone() {
  for _ in $(seq 1 "${2:-600}"); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}
key() { xdotool windowfocus --sync "$1"; sleep 0.2; xdotool key "$2"; sleep 0.3; }
# F3 in the Debugger and an address typed into its dialog.
goTo() {
  key "$DBG" F3
  local dialog
  dialog=$(window '^Go to address$') || fail "F3 asked for no address"
  xdotool windowfocus --sync "$dialog"; sleep 0.2
  xdotool type --delay 50 "$1"; xdotool key Return
  gone '^Go to address$' || fail "Go To dialog stays"
}
# The machine's keyboard goes by key position: a key held long enough for the scan.
press() { xdotool keydown "$1"; sleep 0.08; xdotool keyup "$1"; sleep 0.08; }

mkdir -p "$DATA/BIN"   # made by the first start too; the program goes in first
cp "$PROGRAM" "$DATA/BIN/hello.bin"
printf '[ui]\nquick_start_shown=true\n' >"$DATA/settings.cfg"   # no quick-start dialog
"$BELVORA" >"$OUT/belvora.log" 2>&1 &
PID=$!
MAIN=$(window '^Belvora 2\.1$') || fail "no main window"
xdotool windowmove --sync "$MAIN" 860 0
# SHOT TEXT WINDOW: screenshots of WINDOW into SHOT.png, for up to a minute, until the emulated
# screen shows TEXT.
until_shown() {
  for _ in $(seq 1 120); do
    sleep 0.5
    import -window "$3" "$OUT/$1.png"
    "$SCREEN_TEXT" "$OUT/$1.png" "$OS_ROM" "$2" >/dev/null && return 0
  done
  return 1
}
until_shown boot Ready root || fail "boot screen not shown"

# F5 in the main window pauses and opens the Debugger.
key "$MAIN" F5
DBG=$(window '^Belvora debugger$') || fail "F5 did not open the Debugger"
xdotool windowmove --sync "$DBG" 0 0   # beside the main window; it keeps this place

# Memory > Load binary...: hello.bin from BIN at the address offered, 4000.
key "$DBG" alt+m
xdotool key Down Return
LOAD=$(window '^Load binary$') || fail "no file dialog"
xdotool windowfocus --sync "$LOAD"; sleep 0.2
xdotool type --delay 50 "hello.bin"; xdotool key Return
ADDR=$(window '^Target address$') || fail "no address dialog"
key "$ADDR" Return
gone '^Target address$' || fail "address dialog stays"

# F3 4000, F9: a breakpoint there; F5 runs on and hides the window.
goTo 4000
key "$DBG" F9
key "$DBG" F5
gone '^Belvora debugger$' || fail "F5 in the Debugger did not run on"

# CALL &4000 at the prompt: the breakpoint opens the Debugger again. A key held too short or
# too long on a loaded host only gives "Syntax error", so the line is typed up to three times.
DBG=""
for attempt in 1 2 3; do
  xdotool windowfocus --sync "$MAIN"; sleep 0.3
  for k in c a l l space; do press "$k"; done
  xdotool keydown shift; sleep 0.08; press 6; xdotool keyup shift; sleep 0.08
  for k in 4 0 0 0 Return; do press "$k"; done
  DBG=$(window '^Belvora debugger$' 200) && break
  import -window "$MAIN" "$OUT/typed-$attempt.png"
  echo "attempt $attempt: no breakpoint stop"
done
[ -n "$DBG" ] || fail "the breakpoint did not open the Debugger"
eval "$(xdotool getwindowgeometry --shell "$DBG")"
LIST_X=$((X + 10)) LIST_Y=$((Y + 60))

# The PC row: a band of (255, 240, 180); the first black pixels in it are its marker, which
# stands two characters before the address; red text elsewhere is a breakpoint row.
read_band() {
  /usr/bin/python3 - "$1" "$LIST_X" "$LIST_Y" <<'EOF'
import sys
from PIL import Image
shot, x0, y0 = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
img = Image.open(shot).convert("RGB")
px = img.load()
# Inside the list's one-pixel black border.
xs, ys = range(x0 + 3, x0 + 490), range(y0 + 3, y0 + 238)
band = [y for y in ys if sum(px[x, y] == (255, 240, 180) for x in xs) > 300]
red = sum(px[x, y] == (220, 50, 50) for y in ys for x in xs)
if not band:
    print("none 0 %d" % red)
    sys.exit(0)
black = [x for y in band for x in xs if px[x, y] == (0, 0, 0)]
print("%d %d %d" % (band[0], min(black) - x0 if black else -1, red))
EOF
}
# Clicking a row at the top moves the selection off the PC row, which the listing centres;
# clicked again until a shot shows the band, as the listing may not be filled at the first.
for _ in $(seq 1 60); do
  xdotool mousemove $((LIST_X + 200)) $((LIST_Y + 10)) click 1
  sleep 0.5
  import -window root "$OUT/breakpoint.png"
  read -r band1 left1 red1 < <(read_band "$OUT/breakpoint.png")
  [ "$band1" != none ] && [ "$left1" -gt 0 ] && break
done
echo "breakpoint: band at $band1, first black at $left1, red pixels $red1"
[ "$band1" != none ] && [ "$left1" -gt 0 ] || fail "no PC band with black text"

# F8 in the Debugger steps over LD A,&48; the main window's F8 (Pause) stays out of it.
key "$DBG" F8
for _ in $(seq 1 60); do
  import -window root "$OUT/stepped.png"
  read -r band2 left2 red2 < <(read_band "$OUT/stepped.png")
  [ "$band2" != none ] && [ "$left1" -lt $((left2 - 8)) ] && [ "$red2" -gt "$red1" ] && break
  sleep 0.5
done
echo "stepped: band at $band2, first black at $left2, red pixels $red2"
[ "$band2" != none ] || fail "no PC band after F8"
[ "$left1" -lt $((left2 - 8)) ] || fail "the PC row had no black marker before the address"
[ "$red2" -gt "$red1" ] || fail "the breakpoint row is not red once PC left it"
grep -q "Ambiguous shortcut" "$OUT/belvora.log" && fail "a shortcut is ambiguous between the windows"

# F6 in the Debugger is Step Out (it stops inside the firmware's TXT OUTPUT), not the Assembler.
key "$DBG" F6
sleep 1
xdotool search --onlyvisible --name 'Assembler$' >/dev/null 2>&1 && fail "F6 in the Debugger opened the Assembler"
window '^Belvora debugger$' >/dev/null || fail "no pause after Step Out"

# Run To an address never reached leaves the Debugger disabled while the program prints its
# H, its title saying what it waits for; F5 in it breaks, which enables it again.
goTo 7000
key "$DBG" F4
window '^running to &7000 \(F5 breaks\)' >/dev/null || fail "the waiting Debugger does not say what it waits for"
# The main window alone: the Debugger's blue cells are no paper.
until_shown running-to H "$MAIN" || fail "the program did not print H"
import -window root "$OUT/waiting.png"
key "$DBG" F5
window '^Belvora debugger$' >/dev/null || fail "F5 in the waiting Debugger did not break"

# Again, and this time the main window's F5 pauses and enables it, so that its F5 runs on.
key "$DBG" F4
window '^running to &7000 \(F5 breaks\)' >/dev/null || fail "the second Run To did not start"
key "$MAIN" F5
window '^Belvora debugger$' >/dev/null || fail "the main window's F5 did not enable the Debugger"
import -window root "$OUT/paused-again.png"
key "$DBG" F5
gone '^Belvora debugger$' || fail "F5 in the Debugger did not run on"

# F6 in the main window opens the Assembler.
key "$MAIN" F6
window 'Assembler$' >/dev/null || fail "F6 in the main window opened no Assembler"

kill "$PID"; wait "$PID" 2>/dev/null || true
PID=""
echo "PASS"
