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
# renamed). The command that starts the run may be put in another (within).
within=()
save_then() {
  local disc=$1 tries=0
  shift
  rm -f fdc.log
  FDC_LOG=fdc.log "${within[@]}" "${H[@]}" --frames 1000000 --disc-a "$disc" --type 'SAVE"RO"\n' >run.log 2>&1 &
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
# A stick unmounted under the run, its mount point left behind (umount -l): the SAVE is not
# written into the bare folder, which would hide it once the stick is back; the run says the
# disc was not saved, and why. The stick is a tmpfs in a mount namespace of the run's own,
# where that may be made (root).
if unshare -m --propagation private true 2>/dev/null && command -v nsenter >/dev/null; then
  mkdir s
  within=(unshare -m --propagation private sh -c 'mount -t tmpfs -o size=1m tmpfs s && cp blank.dsk s/a.dsk && exec "$@"' sh)
  # pid: the run's, as save_then names it while it runs the command
  unmount_stick() { nsenter -t "$pid" -m umount -l "$real/s"; }
  save_then s/a.dsk unmount_stick
  within=()
  [ $rc -eq 143 ] || fail "exit $rc with the stick unmounted: $(cat run.log)"
  [ -z "$(ls s)" ] || fail "written into the bare mount point: $(ls s)"
  grep -qF "Drive A (--disc-a s/a.dsk): Cannot write the disc image $real/s/a.dsk: it is gone, and its folder $real/s is no longer on the file system it was loaded from (unmounted?). The disc was not saved; nothing was written." \
    run.log || fail "no word of the stick unmounted: $(cat run.log)"
else
  echo "skip the stick unmounted under the run: no mount namespace of its own here"
fi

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

# What a killed write-back left, whole and marked as its temporary, opened in drive A to see
# what it holds: drive B's SAVE onto the image it was to replace leaves it, and so does the
# SAVE of another run while this one holds it. Skipped where files keep no extended attributes.
mark() { python3 -c 'import os, sys; os.setxattr(sys.argv[1], "user.belvora.temporary", b"1")' "$1" 2>/dev/null; }
marked() { python3 -c 'import os, sys; os.getxattr(sys.argv[1], "user.belvora.temporary")' "$1" 2>/dev/null; }
cp blank.dsk k.dsk && cp blank.dsk left.dsk
"${H[@]}" --frames 600 --disc-a left.dsk --type 'SAVE"LEFT"\n' >/dev/null 2>&1 || fail "SAVE onto left.dsk"
leftover=k.dsk.belvora-temp-9-0
mv left.dsk $leftover && cp $leftover left.dsk
if mark $leftover; then
  out=$("${H[@]}" --frames 900 --disc-a $leftover --disc-b k.dsk --type '|B\nSAVE"B"\n' 2>&1) ||
    fail "SAVE in drive B beside a leftover in drive A: $out"
  cpmls -f cpcdata k.dsk 2>/dev/null | grep -qx 'b.bas' || fail "B.BAS not on k.dsk in drive B"
  cmp -s $leftover left.dsk || fail "drive B's write-back took the leftover in drive A: $(ls)"
  mark $leftover
  "${H[@]}" --frames 1000000 --disc-a $leftover >/dev/null 2>&1 &
  holder=$!
  for ((tries = 0; tries < 600; tries++)); do marked $leftover || break; sleep 0.1; done # the disc is in
  "${H[@]}" --frames 600 --disc-a k.dsk --type 'SAVE"C"\n' >/dev/null 2>&1 || fail "SAVE onto k.dsk in another run"
  cpmls -f cpcdata k.dsk 2>/dev/null | grep -qx 'c.bas' || fail "C.BAS not on k.dsk"
  cmp -s $leftover left.dsk || fail "another run's write-back took the leftover this run holds: $(ls)"
  kill -TERM $holder
  wait $holder
  rc=$?
  [ $rc -eq 143 ] || fail "exit $rc of the run holding the leftover"
  rm -f $leftover left.dsk
else
  echo "skip the leftover in a drive: no extended attributes here"
fi
rm -f k.dsk

# A folder that lets no name go (append-only, where one can be made): the SAVE goes to the copy
# beside the image, a new name the folder takes, and the note names that file. Once the folder
# lets names go again, no later write-back takes such a disc away: not that of its image, not
# that of an image made read-only after a SAVE whose copy beside takes the next name, not that
# of an image whose name shares the first 200 bytes, not that of the other drive's image while
# a drive holds it.
long=$(printf 'n%.0s' {1..200})
mkdir ao
for image in x ro b "$long-1"; do cp blank.dsk "ao/$image.dsk"; done
if chattr +a ao 2>/dev/null; then
  trap 'chattr -a "$dir/ao" "$dir/q" 2>/dev/null; rm -rf "$dir"' EXIT
  declare -A kept # the file each disc went to, by the name saved on it
  for image in x ro b "$long-1"; do
    name=${image:0:2}
    before=$(ls ao)
    if [ $image = ro ]; then
      save_then ao/ro.dsk chmod 444 ao/ro.dsk
      out=$(cat run.log)
    else
      out=$("${H[@]}" --frames 600 --disc-a "ao/$image.dsk" --type "SAVE\"$name\"\n" 2>&1) ||
        fail "SAVE in an append-only folder ($image.dsk): $out"
    fi
    kept[$name]=$(comm -13 <(echo "$before") <(ls ao))
    [ "$(echo "${kept[$name]}" | wc -w)" -eq 1 ] || fail "not one file more beside $image.dsk: $(ls ao)"
    cmp -s "ao/$image.dsk" blank.dsk || fail "the image $image.dsk in the append-only folder was changed"
    cpmls -f cpcdata "ao/${kept[$name]}" 2>/dev/null | grep -qx "$name.bas" || fail "$name.BAS not in ${kept[$name]}"
    [[ "$out" == *"this machine's disc was written to $real/ao/${kept[$name]} instead"* ]] ||
      fail "no word of where the disc of $image.dsk is: $out"
  done
  [[ "${kept[x]}" == x.belvora.dsk ]] || fail "the disc of x.dsk is not in its copy beside: ${kept[x]}"
  chattr -a ao
  cp blank.dsk "ao/$long-2.dsk"
  for image in x "$long-2"; do
    "${H[@]}" --frames 600 --disc-a "ao/$image.dsk" --type 'SAVE"AFTER"\n' >/dev/null 2>&1 ||
      fail "SAVE on $image.dsk once the folder lets names go"
  done
  chmod 644 ao/ro.dsk
  save_then ao/ro.dsk chmod 444 ao/ro.dsk
  "${H[@]}" --frames 900 --disc-a "ao/${kept[b]}" --disc-b ao/b.dsk --type '|B\nSAVE"AFTER"\n' >/dev/null 2>&1 ||
    fail "SAVE in drive B beside a disc written in the append-only folder"
  cpmls -f cpcdata ao/b.dsk 2>/dev/null | grep -qx 'after.bas' || fail "AFTER.BAS not on b.dsk in drive B"
  for name in "${!kept[@]}"; do
    cpmls -f cpcdata "ao/${kept[$name]}" 2>/dev/null | grep -qx "$name.bas" ||
      fail "the disc with $name.BAS went: $(ls ao)"
  done

  # Every sync failing: nothing of the disc stays in the folder, as the refusal says.
  if command -v strace >/dev/null; then
    mkdir q && cp blank.dsk q/q.dsk && chattr +a q
    out=$(ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" strace -f -o /dev/null -e trace=fsync \
      -e inject=fsync:error=EIO:when=1+ "${H[@]}" --frames 600 --disc-a q/q.dsk --type 'SAVE"Q"\n' 2>&1)
    [[ "$out" == *"was not saved"* ]] || fail "no word that the disc was not saved with every sync failing: $out"
    if [[ "$out" == *"Nothing was written in"* ]]; then
      [ "$(ls q)" = q.dsk ] || fail "nothing said to be written, but the folder holds: $(ls q)"
    fi
    cmp -s q/q.dsk blank.dsk || fail "the image changed with every sync failing"
  else
    echo "skip every sync failing: no strace"
  fi
else
  echo "skip: no folder can be made append-only here"
fi
finish
