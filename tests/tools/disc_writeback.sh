#!/bin/bash
# Disc write-back through belvora-headless as a user drives it: a read-only image is never
# touched, the same file is refused in a second drive, SIGTERM writes the discs back, an image
# made read-only or swapped for a link after a SAVE keeps what it is and the SAVE goes beside
# it, and stale links at the temporary's name are never written through.
# usage: disc_writeback.sh HEADLESS FIRMWARE_DIR
source "$(dirname "$0")/headless_lib.sh"
real=$(pwd -P) # the notes name images by their real path
dskform -format cpcdata blank.dsk >/dev/null 2>&1 || { echo "dskform failed"; exit 1; }

# SAVE onto a file without write bits: refused as on a protected disc, the file unchanged.
cp blank.dsk r.dsk && chmod 444 r.dsk
out=$("${H[@]}" --frames 600 --disc-a r.dsk --type 'SAVE"X"\n' 2>&1)
cmp -s r.dsk blank.dsk || fail "read-only image changed"
[[ "$out" == *"r.dsk may not be written"* ]] || fail "no word of the read-only image: $out"
[ "$(ls)" = $'blank.dsk\nr.dsk' ] || fail "files beside the read-only image: $(ls)"

# A closed pipe on standard output and error: what is said before the write-back (the 512 KB
# note of the snapshot) meets no reader, and the SAVE reaches the disc all the same, with the
# exit status of a run without the pipe.
cp blank.dsk p.dsk
closed_pipe "${H[@]}" --ram512k --disc-a p.dsk --frames 600 --type 'SAVE"A"\n' --save-snapshot p.sna
rc=$?
[ $rc -eq 0 ] || fail "exit $rc with a closed pipe"
cpmls -f cpcdata p.dsk | grep -qx 'a.bas' || fail "A.BAS not written back with a closed pipe"
rm -f p.dsk p.sna

# The same file in both drives, by name or through a link.
cp blank.dsk s.dsk && ln -s s.dsk l.dsk
for second in s.dsk l.dsk; do
  out=$("${H[@]}" --frames 1 --disc-a s.dsk --disc-b $second 2>&1) && fail "same file taken twice ($second)"
  [[ "$out" == *"already in the other drive"* ]] || fail "no word of the second drive ($second): $out"
done

# SAVE"RO" on the disc $1 in a long run; once the SAVE is on the machine's disc, the command
# that follows runs and SIGTERM stops the program, which writes the discs back (rc: its exit
# status, run.log: what it said). The controller's trace tells when: a new file on a blank
# data disc takes four sector writes (the data, the entry as RO.$$$, the data again, the entry
# renamed).
save_then() {
  local disc=$1 tries=0
  shift
  rm -f fdc.log
  FDC_LOG=fdc.log "${H[@]}" --frames 1000000 --disc-a "$disc" --type 'SAVE"RO"\n' >run.log 2>&1 &
  local pid=$!
  until [ "$(cat fdc.log 2>/dev/null | grep -c ' WRITE .* -> ')" -ge 4 ]; do
    if [ $tries -ge 1200 ] || ! kill -0 $pid 2>/dev/null; then
      kill -TERM $pid 2>/dev/null
      wait $pid
      rc=-1
      fail "the SAVE onto $disc did not finish: $(cat run.log)"
      return 1
    fi
    sleep 0.1
    tries=$((tries + 1))
  done
  "$@"
  kill -TERM $pid
  wait $pid
  rc=$?
}

# SIGTERM during a long run: the SAVE made before it reaches the file.
cp blank.dsk t.dsk
save_then t.dsk true
[ $rc -eq 143 ] || fail "exit $rc after SIGTERM: $(cat run.log)"
cpmls -f cpcdata t.dsk | grep -qx 'ro.bas' || fail "RO.BAS not written back at SIGTERM"
ls t.dsk.* 2>/dev/null && fail "temporary files left"

# A disc made read-only after the SAVE keeps its bytes; the SAVE goes beside it, with a note.
mkdir ro && cp blank.dsk ro/x.dsk
save_then ro/x.dsk chmod 444 ro/x.dsk
[ $rc -eq 143 ] || fail "exit $rc with the disc made read-only: $(cat run.log)"
cmp -s ro/x.dsk blank.dsk || fail "the image made read-only was changed"
[ "$(ls ro)" = $'x.belvora.dsk\nx.dsk' ] || fail "beside the image made read-only: $(ls ro)"
cpmls -f cpcdata ro/x.belvora.dsk 2>/dev/null | grep -qx 'ro.bas' || fail "RO.BAS not beside the read-only image"
grep -qF "ro/x.dsk may not be written; this machine's disc was written to $real/ro/x.belvora.dsk instead." run.log ||
  fail "no word of the image made read-only: $(cat run.log)"

# A disc swapped for a link to /dev/null after the SAVE: nothing is made under /dev; the SAVE
# goes beside the image as loaded, with its mode.
mkdir null && cp blank.dsk null/x.dsk && chmod 640 null/x.dsk
dev_before=$(ls /dev | grep belvora)
save_then null/x.dsk ln -sf /dev/null null/x.dsk
[ $rc -eq 143 ] || fail "exit $rc with the disc swapped for /dev/null: $(cat run.log)"
[ "$(ls /dev | grep belvora)" = "$dev_before" ] || fail "a file made under /dev: $(ls /dev | grep belvora)"
[ "$(readlink null/x.dsk)" = /dev/null ] || fail "the link to /dev/null was replaced"
[ "$(ls null)" = $'x.belvora.dsk\nx.dsk' ] || fail "beside the image swapped for /dev/null: $(ls null)"
cpmls -f cpcdata null/x.belvora.dsk 2>/dev/null | grep -qx 'ro.bas' || fail "RO.BAS not beside the image as loaded"
mode=$(stat -c %a null/x.belvora.dsk 2>/dev/null)
[ "$mode" = 640 ] || fail "the image written beside has mode '$mode', not the loaded image's 640"
grep -qF "null/x.dsk was changed by another program; this machine's disc was written to $real/null/x.belvora.dsk instead." \
  run.log || fail "no word of the image swapped for /dev/null: $(cat run.log)"
# A stale hard link and a stale symlink at the old temporary's name keep what they lead to,
# while the SAVE still reaches the disc.
for stale in hard soft; do
  cp blank.dsk $stale.dsk && printf 'unrelated' >$stale.txt
  if [ $stale = hard ]; then ln $stale.txt $stale.dsk.belvora-temp; else ln -s $stale.txt $stale.dsk.belvora-temp; fi
  out=$("${H[@]}" --frames 600 --disc-a $stale.dsk --type 'SAVE"X"\n' 2>&1) || fail "SAVE past a stale $stale link: $out"
  cpmls -f cpcdata $stale.dsk | grep -qx 'x.bas' || fail "X.BAS not written past a stale $stale link"
  [ "$(cat $stale.txt)" = unrelated ] || fail "a stale $stale link at the temporary's name was written through"
  [ -e $stale.dsk.belvora-temp ] || fail "the stale $stale link was removed"
  [ -z "$(find . -name "$stale.dsk.belvora-temp-*")" ] || fail "a temporary was left beside $stale.dsk"
done

# A folder that lets no name go (append-only, where one can be made): the SAVE is in the one
# temporary the write-back leaves there, and the note names that file.
mkdir ao && cp blank.dsk ao/x.dsk
if chattr +a ao 2>/dev/null; then
  trap 'chattr -a "$dir/ao"; rm -rf "$dir"' EXIT
  out=$("${H[@]}" --frames 600 --disc-a ao/x.dsk --type 'SAVE"X"\n' 2>&1) || fail "SAVE in an append-only folder: $out"
  kept=$(ls ao | grep -vx x.dsk)
  [ "$(ls ao | wc -l)" -eq 2 ] || fail "files in the append-only folder: $(ls ao)"
  cmp -s ao/x.dsk blank.dsk || fail "the image in the append-only folder was changed"
  cpmls -f cpcdata "ao/$kept" 2>/dev/null | grep -qx 'x.bas' || fail "X.BAS not in the file kept: $(ls ao)"
  [[ "$out" == *"this machine's disc was written to $real/ao/$kept instead"* ]] || fail "no word of where the disc is: $out"
else
  echo "skip: no folder can be made append-only here"
fi
finish
