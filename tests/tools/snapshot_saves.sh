#!/bin/bash
# --save-snapshot where no instruction ever ends: RAM full of DD or FD prefixes (alone or
# mixed) with both ROMs off, as a program that crashes into such memory leaves the machine.
# The save comes within seconds, as fast as it goes and in real time, between two prefixes:
# the saved PC points at one. With the 512 KB expansion the save says once what the file
# leaves out.
# usage: snapshot_saves.sh HEADLESS FIRMWARE_DIR
source "$(dirname "$0")/headless_lib.sh"
for fill in DD FD DDFDFD; do prefix_snapshot $fill.sna $fill || { echo "no snapshot to start from"; exit 1; }; done

# The saved PC and the byte the 6128's base RAM holds there (both ROMs are off).
saved_pc_byte() {
  local pc
  pc=$(od -An -tu2 -j $((0x23)) -N2 "$1" | tr -d ' ')
  printf '%04X %s\n' "$pc" "$(od -An -tx1 -j $((0x100 + pc)) -N1 "$1" | tr -d ' ' | tr a-f A-F)"
}

# name | snapshot | extra options
while IFS='|' read -r name from extra; do
  rm -f saved.sna
  read -ra more <<<"$extra"
  out=$(timeout -k 5 30 "${H[@]}" --snapshot $from --frames 3 "${more[@]}" --save-snapshot saved.sna 2>&1)
  rc=$?
  if [ $rc -ne 0 ] || [ ! -s saved.sna ]; then
    fail "$name: exit $rc, no snapshot: $out"
    continue
  fi
  read -r pc byte <<<"$(saved_pc_byte saved.sna)"
  [[ $byte == DD || $byte == FD ]] && echo "ok   $name (PC &$pc)" || fail "$name: saved at &$pc, which holds &$byte"
done <<'CASES'
DD prefixes|DD.sna|
FD prefixes|FD.sna|
DD and FD mixed|DDFDFD.sna|
DD prefixes in real time|DD.sna|--realtime
DD and FD mixed in real time|DDFDFD.sna|--realtime
CASES

# The 512 KB expansion's banks are left out of the file, and the save says so once.
note="the 512 KB expansion's banks are not saved"
for expansion in "" --ram512k; do
  out=$("${H[@]}" --frames 1 $expansion --save-snapshot big.sna 2>&1)
  rc=$?
  said=$(grep -c "$note" <<<"$out")
  want=0
  [ -n "$expansion" ] && want=1
  [ $rc -eq 0 ] && [ "$said" -eq $want ] || fail "save ${expansion:-without the expansion}: exit $rc, told $said times: $out"
  [ "$(stat -c %s big.sna)" = "$(stat -c %s reset.sna)" ] || fail "save ${expansion:-without the expansion}: file of another size"
done
finish
