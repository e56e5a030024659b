#!/usr/bin/env bash
# Media end to end: the real program on an X display of its own, driven by xdotool and read
# from screenshots (kept in ARTEFACT_DIR): a disc from a ZIP archive through F2 and the member
# chooser, listed by CAT; a tape through F1 loaded by the firmware with |TAPE and RUN"", the
# motor lamp and the progress bar; a refused TZX; Shift+F1 and a second load; Ctrl+F2; Quit,
# after which the temporary folder is gone and the archive is unchanged.
#   media_end_to_end.sh BELVORA SCREEN_TEXT MAKE_TAPE OS_ROM ARTEFACT_DIR
set -euo pipefail
if [ -z "${BELVORA_E2E_DISPLAY:-}" ]; then
  export BELVORA_E2E_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
BELVORA=$1 SCREEN_TEXT=$2 MAKE_TAPE=$3 OS_ROM=$4 OUT=$5
mkdir -p "$OUT"
rm -f "$OUT"/*.png "$OUT"/*.txt
PID=""
export HOME=$(mktemp -d)
export TMPDIR="$HOME/tmp"
mkdir -p "$TMPDIR"
unset XDG_DATA_HOME XDG_CONFIG_HOME
DATA="$HOME/.local/share/Belvora"
MEDIA="$HOME/media"
cleanup() {
  if [ -n "$PID" ] && kill -0 "$PID" 2>/dev/null; then kill "$PID"; fi
  rm -rf "$HOME"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$OUT/belvora.log" ] && cat "$OUT/belvora.log"; exit 1; }

# A disc by dskform with a file put on by cpmtools, zipped in a folder beside a second disc.
mkdir -p "$MEDIA/src/sub"
dskform -type dsk -format cpcdata "$MEDIA/src/sub/game.dsk" >/dev/null
printf 'hello\r\n' >"$MEDIA/gamefile.bin"
cpmcp -f cpcdata "$MEDIA/src/sub/game.dsk" "$MEDIA/gamefile.bin" 0:gamefile.bin
cp "$MEDIA/src/sub/game.dsk" "$MEDIA/src/other.dsk"
(cd "$MEDIA/src" && zip -q ../games.zip sub/game.dsk other.dsk)
ARCHIVE_MD5=$(md5sum <"$MEDIA/games.zip")
"$MAKE_TAPE" "$MEDIA/program.cdt" "$MEDIA/program.wav"
cp "$MEDIA/program.cdt" "$MEDIA/program.tzx"
mkdir -p "$DATA"
printf '[ui]\nquick_start_shown=true\n' >"$DATA/settings.cfg"

"$BELVORA" >"$OUT/belvora.log" 2>&1 &
PID=$!
WIN=$(xdotool search --sync --onlyvisible --name '^Belvora 2\.1$' | head -1)
[ -n "$WIN" ] || fail "no main window"
focus() { xdotool windowfocus --sync "$WIN"; }
focus
eval "$(xdotool getwindowgeometry --shell "$WIN")"
xdotool mousemove $((X + 5)) $((Y + 300))

shot() { import -window root "$OUT/$1.png"; }
# NAME TEXT...: waits up to 30 s (TRIES half seconds) for the texts on the emulated screen;
# the last shot stays.
shows() {
  local name=$1
  shift
  for _ in $(seq 1 "${TRIES:-60}"); do
    sleep 0.5
    shot "$name"
    if "$SCREEN_TEXT" "$OUT/$name.png" "$OS_ROM" "$@" >"$OUT/$name.txt"; then return 0; fi
  done
  cat "$OUT/$name.txt"
  return 1
}
# Status-bar parts by their place in the window: 45 pixels of status bar under the menu
# bar (23) and the screen (544); the tape chip at x 3, y 2.
TAPE_X=$((X + 3)) TAPE_Y=$((Y + 23 + 544 + 2))
crop() { convert "$OUT/$1.png" -crop "$2x$3+$((TAPE_X + $4))+$((TAPE_Y + $5))" +repage -format '%#' info:; }
lamp() { crop "$1" 10 9 11 22; }
progress() { crop "$1" 124 7 27 23; }

press() { xdotool keydown "$1"; sleep 0.08; xdotool keyup "$1"; sleep 0.08; }
shifted() { xdotool keydown shift; sleep 0.08; press "$1"; xdotool keyup shift; sleep 0.08; }
# A line on the machine's keyboard, keys by position: " is Shift+2, | is Shift with the key
# right of P (the machine's @).
typeline() {
  local s=$1 i c
  focus
  for ((i = 0; i < ${#s}; i++)); do
    c=${s:i:1}
    case "$c" in
      ' ') press space ;;
      '"') shifted 2 ;;
      '|') shifted bracketleft ;;
      *) press "$c" ;;
    esac
  done
  press Return
}
# NAME LINE TEXT...: types the line until the texts show. On a loaded host a key can be held
# too long (auto-repeat) or too short (lost); a line typed wrong only gives "Syntax error".
command() {
  local name=$1 line=$2
  shift 2
  for attempt in 1 2 3; do
    typeline "$line"
    if TRIES=20 shows "$name" "$@"; then return 0; fi
    echo "attempt $attempt of \"$line\" typed wrong"
  done
  return 1
}
# TITLE: waits for a visible window of that title and focuses it.
dialog() {
  local w=""
  for _ in $(seq 1 50); do
    w=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$w" ] && break
    sleep 0.1
  done
  [ -n "$w" ] || fail "no dialog \"$1\""
  xdotool windowfocus --sync "$w"
  sleep 0.3
}
# KEY TITLE PATH: opens a file dialog with the key and types the path into it.
openfile() {
  focus
  xdotool key "$1"
  dialog "$2"
  xdotool type --delay 15 "$3"
  xdotool key Return
}

shows boot "Ready" || fail "boot screen not shown"
LAMP_OFF=$(lamp boot)
PROGRESS_EMPTY=$(progress boot)

# A disc from the archive: the chooser offers both discs, the first one selected.
openfile F2 "Load disc" "$MEDIA/games.zip"
dialog "Choose file from ZIP"
shot chooser
xdotool key Return
sleep 0.5
command archive-cat "cat" "GAMEFILE.BIN" || fail "the archive's disc is not listed"
ls "$TMPDIR"/belvora-media-*/x-*/game.dsk >/dev/null || fail "no extracted copy in the temporary folder"

# The tape: the motor lamp shows while it loads, the progress bar has moved after it.
openfile F1 "Load tape" "$MEDIA/program.cdt"
sleep 0.5
command tape-selected "|tape" "Ready" || fail "|TAPE not typed"
command press-play 'run""' "Press PLAY then any key" || fail "no tape prompt"
press space
lit=""
for _ in $(seq 1 20); do
  sleep 0.5
  shot tape-loading
  if [ "$(lamp tape-loading)" != "$LAMP_OFF" ]; then lit=1; break; fi
done
[ -n "$lit" ] || fail "the motor lamp did not light"
shows tape-loaded "TAPE LOADED OK" || fail "the tape did not load"
sleep 1
shot tape-stopped
[ "$(lamp tape-stopped)" = "$LAMP_OFF" ] || fail "the motor lamp stayed lit"
PROGRESS_PLAYED=$(progress tape-stopped)
[ "$PROGRESS_PLAYED" != "$PROGRESS_EMPTY" ] || fail "the progress bar did not move"

# A TZX is refused with a warning titled as the dialog; the CDT stays in.
openfile F1 "Load tape" "$MEDIA/program.tzx"
dialog "Load tape"
shot tzx-refused
xdotool key Return
sleep 0.5
xdotool search --onlyvisible --name '^Load tape$' >/dev/null 2>&1 && fail "the warning is still open"

# A key restarts the machine. Shift+F1 rewinds: the bar goes back, and the same tape loads
# again.
restarted=""
for _ in 1 2 3; do
  focus
  press space
  if TRIES=20 shows restarted "BASIC 1.1" "Ready"; then restarted=1; break; fi
done
[ -n "$restarted" ] || fail "the program did not restart the machine"
focus
xdotool key shift+F1
sleep 0.5
shot rewound
[ "$(progress rewound)" != "$PROGRESS_PLAYED" ] || fail "the progress bar did not go back"
command tape-selected-again "|tape" "Ready" || fail "|TAPE not typed"
command press-play-again 'run""' "Press PLAY then any key" || fail "no tape prompt after rewinding"
press space
shows tape-loaded-again "TAPE LOADED OK" || fail "the rewound tape did not load"

# Ctrl+F2 takes the disc out; Quit ends with exit code 0.
focus
xdotool key ctrl+F2
sleep 0.5
shot disc-removed
xdotool key ctrl+q
for i in $(seq 1 100); do
  if ! kill -0 "$PID" 2>/dev/null; then break; fi
  if [ "$i" = 30 ] && xdotool search --onlyvisible --name '^Belvora 2\.1$' >/dev/null; then
    echo "Quit not seen after 3 s, pressed again"
    focus
    xdotool key ctrl+q
  fi
  sleep 0.1
done
kill -0 "$PID" 2>/dev/null && fail "still running 10 s after Quit"
wait "$PID" && status=0 || status=$?
PID=""
[ "$status" = 0 ] || fail "exit code $status"

! ls -d "$TMPDIR"/belvora-media-* >/dev/null 2>&1 || fail "left behind: $(ls -d "$TMPDIR"/belvora-media-*)"
[ "$(md5sum <"$MEDIA/games.zip")" = "$ARCHIVE_MD5" ] || fail "the archive changed"
grep -q "^tape=$MEDIA/program.cdt" "$DATA/settings.cfg" || fail "the tape is not in the settings"
grep -q '^disk_a=$' "$DATA/settings.cfg" || fail "drive A is not empty in the settings"
echo "PASS"
