#!/bin/bash
# Disc write-back through belvora-headless as a user drives it: a read-only image is never
# touched, the same file is refused in a second drive, SIGTERM writes the discs back, and
# stale links at the temporary's name are never written through.
# usage: disc_writeback.sh HEADLESS FIRMWARE_DIR
set -u
headless=$1 firmware=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
dskform -format cpcdata blank.dsk >/dev/null 2>&1 || { echo "dskform failed"; exit 1; }
failed=0
fail() { echo "FAIL $*"; failed=1; }
H=("$headless" --firmware "$firmware")

# SAVE onto a file without write bits: refused as on a protected disc, the file unchanged.
cp blank.dsk r.dsk && chmod 444 r.dsk
out=$("${H[@]}" --frames 600 --disc-a r.dsk --type 'SAVE"X"\n' 2>&1)
cmp -s r.dsk blank.dsk || fail "read-only image changed"
[[ "$out" == *"r.dsk may not be written"* ]] || fail "no word of the read-only image: $out"
[ "$(ls)" = $'blank.dsk\nr.dsk' ] || fail "files beside the read-only image: $(ls)"

# The same file in both drives, by name or through a link.
cp blank.dsk s.dsk && ln -s s.dsk l.dsk
for second in s.dsk l.dsk; do
  out=$("${H[@]}" --frames 1 --disc-a s.dsk --disc-b $second 2>&1) && fail "same file taken twice ($second)"
  [[ "$out" == *"already in the other drive"* ]] || fail "no word of the second drive ($second): $out"
done

# SIGTERM during a long run: the SAVE made before it reaches the file (600 frames take about
# 3 s here; the margin is for a loaded host).
cp blank.dsk t.dsk
"${H[@]}" --frames 1000000 --disc-a t.dsk --type 'SAVE"X"\n' >term.log 2>&1 &
pid=$!
sleep 15
kill -TERM $pid
wait $pid
rc=$?
[ $rc -eq 143 ] || fail "exit $rc after SIGTERM: $(cat term.log)"
cpmls -f cpcdata t.dsk | grep -qx 'x.bas' || fail "X.BAS not written back at SIGTERM"
ls t.dsk.* 2>/dev/null && fail "temporary files left"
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
[ $failed -eq 0 ] && echo "all passed"
exit $failed
