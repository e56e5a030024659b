#!/bin/bash
# Every file the tools are given that is no regular file, or far too large, is refused at once
# with a message naming it: never a hang, an abort or a read until memory runs out.
# usage: input_refusals.sh HEADLESS ASM FIRMWARE_DIR
set -u
headless=$1 asm=$2 firmware=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkfifo "$dir/fifo"
mkdir "$dir/fw" && mkfifo "$dir/fw/BIOS_6128.bin"
mkdir "$dir/fw664" "$dir/fw-none" && truncate -s 16K "$dir/fw664/AMSDOS_6128.bin"
truncate -s 17M "$dir/huge.asm"
python3 -c 'import random, sys; random.seed(7); sys.stdout.buffer.write(random.randbytes(5000))' >"$dir/noise.dsk"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1], "w").writestr("disc.dsk", b"MV - CPC" * 64)' "$dir/disc.zip"
failed=0

# name | expected text | command...
check() {
  local name=$1 expect=$2
  shift 2
  local out rc
  out=$(timeout 120 "$@" 2>&1 </dev/null) # hang detection only
  rc=$?
  if [ $rc -eq 124 ]; then
    echo "FAIL $name: hung"; failed=1
  elif [ $rc -eq 0 ] || [ $rc -gt 2 ]; then
    echo "FAIL $name: exit $rc"; echo "$out"; failed=1
  elif [[ "$out" != *"$expect"* ]]; then
    echo "FAIL $name: no \"$expect\" in:"; echo "$out"; failed=1
  else
    echo "ok   $name"
  fi
}

H=("$headless" --firmware "$firmware" --frames 1)
check "tape folder" "$dir is not a regular file" "${H[@]}" --tape "$dir"
check "tape device" "/dev/zero is not a regular file" "${H[@]}" --tape /dev/zero
check "tape FIFO" "$dir/fifo is not a regular file" "${H[@]}" --tape "$dir/fifo"
check "ROM FIFO" "$dir/fifo is not a regular file" "${H[@]}" --rom 3 "$dir/fifo"
check "disc folder" "$dir is not a regular file" "${H[@]}" --disc-a "$dir"
check "disc device" "/dev/zero is not a regular file" "${H[@]}" --disc-b /dev/zero
check "disc of random bytes" "$dir/noise.dsk is not a DSK image" "${H[@]}" --disc-a "$dir/noise.dsk"
check "disc in a ZIP archive" "$dir/disc.zip is not a DSK image" "${H[@]}" --disc-a "$dir/disc.zip"
check "664 firmware missing" "are missing from $dir/fw664: BIOS_664.bin, BASIC_664.bin." \
  "$headless" --firmware "$dir/fw664" --model 664 --frames 1
check "6128 firmware missing" "are missing from $dir/fw-none: BIOS_6128.bin, BASIC_6128.bin, AMSDOS_6128.bin." \
  "$headless" --firmware "$dir/fw-none" --frames 1
check "firmware FIFO" "$dir/fw/BIOS_6128.bin is not a regular file" "$headless" --firmware "$dir/fw" --frames 1
check "source device" "/dev/zero is not a regular file" "$asm" /dev/zero
check "source FIFO" "$dir/fifo is not a regular file" "$asm" "$dir/fifo"
check "source over 16 MB" "$dir/huge.asm is larger than 16 MB" "$asm" "$dir/huge.asm"

# Outputs that would replace an input or a device node.
printf ' incbin "data.bin"\n db 1\n' >"$dir/prog.asm"
printf 'x' >"$dir/data.bin"
cp "$dir/prog.asm" "$dir/prog.orig"
check "output onto the source" "$dir/prog.asm is a file this run read" "$asm" "$dir/prog.asm" --bin "$dir/prog.asm"
check "output onto an INCBIN file" "is a file this run read" "$asm" "$dir/prog.asm" --bin "$dir/data.bin"
check "output onto a device" "/dev/null is not a regular file" "$asm" "$dir/prog.asm" --bin /dev/null
check "output onto a folder" "$dir is not a regular file" "$asm" "$dir/prog.asm" --bin "$dir"
# An output cut short by the file size limit is reported; the old file stays whole.
printf ' db 1,2,3,4,5,6,7,8\n' >"$dir/eight.asm"
printf 'old' >"$dir/out.bin"
check "output past the file size limit" "$dir/out.bin: cannot write" prlimit --fsize=4 "$asm" "$dir/eight.asm" --bin "$dir/out.bin"
[ "$(cat "$dir/out.bin")" = old ] && [ -z "$(find "$dir" -name 'out.bin?*')" ] ||
  { echo "FAIL the old output was not kept whole"; failed=1; }
cmp -s "$dir/prog.asm" "$dir/prog.orig" && [ "$(cat "$dir/data.bin")" = x ] && [ -c /dev/null ] ||
  { echo "FAIL an input was changed"; failed=1; }

# Text --type cannot type as given is refused before the run (a million frames would not end
# within the limit), naming each character no key types once: the typer would drop them.
while IFS='|' read -r name text said; do
  out=$(timeout 120 "$headless" --firmware "$firmware" --frames 1000000 --type "$text" 2>&1 </dev/null)
  rc=$?
  [ $rc -eq 2 ] && [ "$out" = "$said" ] || { echo "FAIL --type $name: exit $rc, \"$out\""; failed=1; }
done <<'CASES'
characters no key types|10 PRINT "a€é£b€"\n|--type: no key types "€", "é"
a tab|10 REM	x|--type: no key types U+0009
CASES
out=$(timeout 120 "$headless" --firmware "$firmware" --frames 1000000 --type $'PRINT "\xe9"' 2>&1 </dev/null)
rc=$?
[ $rc -eq 2 ] && [ "$out" = "--type: the text is not UTF-8" ] || { echo "FAIL --type not UTF-8: exit $rc, \"$out\""; failed=1; }
exit $failed
