#!/usr/bin/env bash
# The window's disc write-back at SIGTERM with standard output and error on a pipe nobody
# reads: a SAVE on each drive's disc, both images made read-only after loading, so each
# write-back goes beside its image and says so (on standard error, then in a box) before the
# next drive is written. Both copies hold their SAVE, and the exit code is that of a Quit.
#   writeback_closed_pipe.sh BELVORA SCREEN_TEXT OS_ROM ARTEFACT_DIR
set -euo pipefail
source "$(dirname "$0")/e2e_lib.sh"
own_display "$@"
BELVORA=$1 SCREEN_TEXT=$2 OS_ROM=$3 OUT=$4
fresh_home
DISCS="$HOME/discs"
mkdir -p "$DISCS"
dskform -type dsk -format cpcdata "$DISCS/blank.dsk" >/dev/null
cp "$DISCS/blank.dsk" "$DISCS/a.dsk"
cp "$DISCS/blank.dsk" "$DISCS/b.dsk"
printf '[media]\ndisk_a=%s\ndisk_b=%s\n' "$DISCS/a.dsk" "$DISCS/b.dsk" >>"$DATA/settings.cfg"

exec 3> >(:) # a pipe whose reader is gone once it is waited for
wait $!
# Qt's warning about it is a write at start, before the sound library's JACK client blocks
# SIGPIPE in the window's thread (where a write at quit then raises no signal on this machine).
unset XDG_RUNTIME_DIR
# SIGPIPE as it is by default, whatever this script was started with; the window keeps its
# process id through both execs.
start_belvora env --default-signal=PIPE sh -c 'exec "$@" >&3 2>&3' sh
shows boot "Ready" || fail "boot screen not shown"
chmod 444 "$DISCS/a.dsk" "$DISCS/b.dsk"
command saved 'save"a":|b:save"b":print 6+7' " 13" || fail "the SAVEs did not finish"

# NUMBER: answers the note box (titled as the window) of the NUMBERth write-back.
ANSWERED=$WIN
answer_note() {
  local w=""
  for _ in $(seq 1 100); do
    w=$(xdotool search --onlyvisible --name '^Belvora 2\.1$' 2>/dev/null | grep -vxF "$ANSWERED" | head -1 || true)
    [ -n "$w" ] && break
    kill -0 "$PID" 2>/dev/null || fail "ended before the note of write-back $1"
    sleep 0.1
  done
  [ -n "$w" ] || fail "no note of write-back $1"
  shot "note-$1"
  ANSWERED=$ANSWERED$'\n'$w
  xdotool windowfocus --sync "$w"
  xdotool key Return
}
kill -TERM "$PID"
answer_note 1
answer_note 2
for _ in $(seq 1 100); do kill -0 "$PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$PID" 2>/dev/null && fail "still running 10 s after the notes"
wait "$PID" && STATUS=0 || STATUS=$?
PID=""
[ "$STATUS" = 0 ] || fail "exit code $STATUS"

for d in a b; do
  cmp -s "$DISCS/$d.dsk" "$DISCS/blank.dsk" || fail "the read-only $d.dsk was changed"
  cpmls -f cpcdata "$DISCS/$d.belvora.dsk" 2>/dev/null | grep -qx "$d.bas" || fail "${d^^}.BAS not in $d.belvora.dsk"
done
echo "PASS"
