#!/bin/bash
# File names that are not UTF-8 on the command line: each tool opens and writes exactly the
# name it was given, byte for byte, or refuses it plainly (exit 2) before it reads anything;
# it never takes another file for it. Beside each such name lies its look-alike, the same name
# with the byte decoded to U+FFFD (EF BF BD), which must stay as it was.
# usage: byte_names.sh HEADLESS FIRMWARE_DIR ASM DISASM
asm=$(realpath "$3") disasm=$(realpath "$4")
source "$(dirname "$0")/headless_lib.sh"
real=$(pwd -P)
latin=$'caf\xe9' fffd=$'caf\xef\xbf\xbd' # a Latin-1 name and what decoding makes of it
other=$'caf\xe8'                            # another Latin-1 name decoded to the same
dskform -type edsk -format cpcdata blank.dsk >/dev/null 2>&1 || { echo "dskform failed"; exit 1; }
"${H[@]}" --frames 0 --save-snapshot blank.sna || { echo "no snapshot to start from"; exit 1; }

# Every file in the folder with its contents.
state() { find . -type f -print0 | sort -z | xargs -0 -r md5sum; }

# name | exit code | text the output must hold | command...
check() {
  local name=$1 want=$2 expect=$3
  shift 3
  local out rc
  out=$(timeout 120 "$@" 2>&1 </dev/null)
  rc=$?
  if [ $rc -ne "$want" ]; then
    fail "$name: exit $rc, not $want: $out"
  elif [[ "$out" != *"$expect"* ]]; then
    fail "$name: no \"$expect\" in: $out"
  else
    echo "ok   $name"
  fi
}

# Outputs: each lands at exactly its name, its look-alike untouched.
# option | frames and other options
while IFS='|' read -r option args; do
  read -ra argv <<<"$args"
  rm -f -- "$latin".out "$fffd".out
  printf 'look-alike' >"$fffd".out
  check "$option to a Latin-1 name" 0 "" "${H[@]}" "${argv[@]}" "$option" "$latin".out
  [ -s "$latin".out ] || fail "$option: nothing at the Latin-1 name"
  [ "$(cat -- "$fffd".out)" = look-alike ] || fail "$option: the look-alike was written"
done <<'CASES'
--png|--frames 5
--save-snapshot|--frames 5
--export-basic|--frames 200 --type 10REM\n
CASES

# The case that replaced drive B's disc with the PNG: the disc's name is the look-alike.
cp blank.dsk a.dsk && cp blank.dsk "$fffd".dsk
check "PNG named like drive B's disc" 0 "" "${H[@]}" --frames 5 --disc-a a.dsk --disc-b "$fffd".dsk --png "$latin".dsk
cmp -s "$fffd".dsk blank.dsk || fail "drive B's disc was written over"
[ "$(head -c 4 -- "$latin".dsk | tail -c 3)" = PNG ] || fail "no PNG at the Latin-1 name"
# ... and outputs that are one file by their bytes are still told apart from those that are not.
check "PNG over drive B's disc by its own name" 2 "--png $latin.dsk is the same file as --disc-b $latin.dsk" \
  "${H[@]}" --frames 5 --disc-b "$latin".dsk --png "$latin".dsk
check "two outputs with two Latin-1 names" 0 "" "${H[@]}" --frames 5 --png "$latin".a --save-snapshot "$other".a
[ -s "$latin".a ] && [ -s "$other".a ] || fail "two outputs with two Latin-1 names: not both written"
check "two outputs to one Latin-1 name" 2 "is the same file as" \
  "${H[@]}" --frames 5 --png "$latin".c --save-snapshot ./"$latin".c

# Inputs: the run reads the file of that name; a loader that would not open it exactly refuses.
cp blank.dsk "$latin"-disc.dsk && cp blank.sna "$latin".sna && printf 'ZXTape!\x1a\x01\x14' >"$latin".cdt
check "disc with a Latin-1 name" 0 "" "${H[@]}" --frames 5 --disc-a "$latin"-disc.dsk
check "snapshot with a Latin-1 name" 0 "" "${H[@]}" --frames 5 --snapshot "$latin".sna
check "tape with a Latin-1 name" 0 "" "${H[@]}" --frames 5 --tape "$latin".cdt
cp "$firmware"/BASIC_6128.bin "$fffd".rom && cp "$firmware"/AMSDOS_6128.bin "$latin".rom
mkdir "$latin"-fw "$fffd"-fw && cp "$firmware"/*_6128.bin "$fffd"-fw/ && cp "$firmware"/*_6128.bin "$latin"-fw/
before=$(state)
check "ROM with a Latin-1 name" 2 "is not a UTF-8 name" "${H[@]}" --frames 5 --rom 7 "$latin".rom --png rom.png
check "firmware in a Latin-1 folder" 2 "is not a UTF-8 name" "$headless" --firmware "$latin"-fw --frames 5 --png fw.png
[ "$(state)" = "$before" ] || fail "a refused run wrote a file"
check "ROM and firmware named in U+FFFD" 0 "" "$headless" --firmware "$fffd"-fw --frames 5 --rom 7 "$fffd".rom

# belvora-asm names its files to the assembler and the file writer as QString: refused.
printf ' db 1\n' >"$latin".asm && printf ' db 2\n' >"$fffd".asm && printf ' db 3\n' >plain.asm
mkdir "$latin"-src && printf ' incbin "data.bin"\n' >"$latin"-src/prog.asm && printf 'x' >"$latin"-src/data.bin
before=$(state)
check "belvora-asm with a Latin-1 source" 2 "$latin.asm is not a UTF-8 name" "$asm" "$latin".asm --bin out.bin
check "belvora-asm with a Latin-1 output" 2 "$latin.bin is not a UTF-8 name" "$asm" plain.asm --bin "$latin".bin
(cd "$latin"-src && check "belvora-asm in a Latin-1 folder" 2 "its path $real/$latin-src/prog.asm is not a UTF-8 name" \
  "$asm" prog.asm --bin out.bin)
[ "$(state)" = "$before" ] || fail "belvora-asm wrote a file for a name it refused"
check "belvora-asm with names in U+FFFD" 0 "$fffd.bin: 1 bytes written" "$asm" "$fffd".asm --bin "$fffd".bin
[ "$(od -An -tx1 -- "$fffd".bin | tr -d ' ')" = 02 ] || fail "belvora-asm assembled another file"

# belvora-disasm reads its file by its bytes.
printf '\x00' >"$latin".bin && printf '\xc9' >"$fffd".bin
check "belvora-disasm with a Latin-1 name" 0 "0000 00" "$disasm" "$latin".bin
finish
