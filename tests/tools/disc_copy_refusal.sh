#!/bin/bash
# An output never replaces a file the run wrote: the disc whose image another program changed
# during the run is written back to a new file beside it, and a --png naming that file is
# refused when its turn comes (exit 2, one line naming both), the copy keeping the SAVE. The
# image is changed once the run has loaded its discs: the word on the write-protected disc in
# drive B, the last thing said before the frames run, is read from a FIFO first.
# usage: disc_copy_refusal.sh HEADLESS FIRMWARE_DIR
# A sanitizer build's leak check cannot run under strace's ptrace, and would fail the run.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
source "$(dirname "$0")/headless_lib.sh"
dskform -format cpcdata blank.dsk >/dev/null 2>&1 || { echo "dskform failed"; exit 1; }
cp blank.dsk x.dsk && cp blank.dsk b.dsk && chmod 444 b.dsk

mkfifo err
# 400 frames see the SAVE through (about 350 here, emulated time, the same on every host).
timeout 120 "${H[@]}" --frames 400 --disc-a x.dsk --disc-b b.dsk \
  --type 'SAVE"LOST"\n' --png x.belvora.dsk 2>err &
pid=$!
{
  while IFS= read -r line; do
    echo "$line"
    [[ "$line" == *"b.dsk may not be written"* ]] && break
  done
  printf 'changed' >>x.dsk
  cat
} <err >err.log
wait $pid
rc=$?
out=$(cat err.log)

[ $rc -eq 2 ] || fail "exit $rc, not 2: $out"
[[ "$out" == *"x.dsk was changed by another program; this machine's disc was written to "*"/x.belvora.dsk instead."* ]] ||
  fail "no word of the copy: $out"
[[ "$out" == *"--png x.belvora.dsk is the same file as the disc from --disc-a x.dsk written back to "*"/x.belvora.dsk; nothing written"* ]] ||
  fail "no refusal naming both: $out"
cpmls -f cpcdata x.belvora.dsk 2>/dev/null | grep -qx 'lost.bas' || fail "the copy does not hold LOST.BAS"
cmp -s x.dsk <(cat blank.dsk; printf 'changed') || fail "the image changed outside was touched"
cmp -s b.dsk blank.dsk || fail "the write-protected disc changed"
[ "$(ls)" = $'b.dsk\nblank.dsk\nerr\nerr.log\nx.belvora.dsk\nx.dsk' ] || fail "files: $(ls)"

# A rename over the image that fails once (EIO, injected): the SAVE goes to the copy beside,
# the failure is said, and a --png naming that copy is refused in its turn.
if command -v strace >/dev/null; then
  mkdir eio && cp blank.dsk eio/x.dsk
  out=$(timeout 120 strace -f -o /dev/null -e trace=rename -e inject=rename:error=EIO:when=1 \
    "${H[@]}" --frames 400 --disc-a eio/x.dsk --type 'SAVE"LOST"\n' --png eio/x.belvora.dsk 2>&1)
  rc=$?
  [ $rc -eq 2 ] || fail "exit $rc, not 2, after a failed rename: $out"
  [[ "$out" == *"x.dsk may not be written (Input/output error); this machine's disc was written to "*"/eio/x.belvora.dsk instead."* ]] ||
    fail "no word of the failed rename: $out"
  [[ "$out" == *"--png eio/x.belvora.dsk is the same file as the disc from --disc-a eio/x.dsk written back to "* ]] ||
    fail "the copy after a failed rename not refused as an output: $out"
  cpmls -f cpcdata eio/x.belvora.dsk 2>/dev/null | grep -qx 'lost.bas' || fail "the copy does not hold LOST.BAS"
  cmp -s eio/x.dsk blank.dsk || fail "the image whose rename failed changed"
else
  echo "skip a failed rename: no strace"
fi
finish
