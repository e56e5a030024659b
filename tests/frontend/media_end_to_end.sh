#!/usr/bin/env bash
# Media end to end: the real program on an X display of its own, driven by xdotool and read
# from screenshots (kept in ARTEFACT_DIR): a disc from a ZIP archive through F2 and the member
# chooser, listed by CAT; a tape through F1 loaded by the firmware with |TAPE and RUN"", the
# motor lamp and the progress bar; a refused TZX; Shift+F1 and a second load; Ctrl+F2; Quit,
# after which the temporary folder is gone and the archive is unchanged.
#   media_end_to_end.sh BELVORA SCREEN_TEXT MAKE_TAPE OS_ROM ARTEFACT_DIR
set -euo pipefail
source "$(dirname "$0")/e2e_lib.sh"
own_display "$@"
BELVORA=$1 SCREEN_TEXT=$2 MAKE_TAPE=$3 OS_ROM=$4 OUT=$5
fresh_home
MEDIA="$HOME/media"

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
start_belvora

# Status-bar parts by their place in the window: 45 pixels of status bar under the menu
# bar (23) and the screen (544); the tape chip at x 3, y 2.
TAPE_X=$((X + 3)) TAPE_Y=$((Y + 23 + 544 + 2))
crop() { convert "$OUT/$1.png" -crop "$2x$3+$((TAPE_X + $4))+$((TAPE_Y + $5))" +repage -format '%#' info:; }
lamp() { crop "$1" 10 9 11 22; }
progress() { crop "$1" 124 7 27 23; }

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
quit_belvora
[ "$STATUS" = 0 ] || fail "exit code $STATUS"

! ls -d "$TMPDIR"/belvora-media-* >/dev/null 2>&1 || fail "left behind: $(ls -d "$TMPDIR"/belvora-media-*)"
[ "$(md5sum <"$MEDIA/games.zip")" = "$ARCHIVE_MD5" ] || fail "the archive changed"
grep -q "^tape=$MEDIA/program.cdt" "$DATA/settings.cfg" || fail "the tape is not in the settings"
grep -q '^disk_a=$' "$DATA/settings.cfg" || fail "drive A is not empty in the settings"
echo "PASS"
