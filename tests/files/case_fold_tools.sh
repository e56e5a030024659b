#!/bin/bash
# The command-line tools on FAT in user space (fusefat, as a USB stick is mounted without the
# kernel's driver), where each spelling of a name has an inode of its own: names that differ
# only in letter case are one file for every check that an output must not replace what the run
# read or wrote, and a copy written beside an image (no rename there can keep a name free) is
# the whole image. The same for letters beyond Latin on exFAT in user space, while on NTFS in
# user space, under the same type, two spellings are two files; an exFAT volume whose own up-case
# table folds two letters Unicode keeps apart takes them for one. Exit 77 (skipped) where nothing
# can be mounted.
# usage: case_fold_tools.sh HEADLESS ASM FIRMWARE_DIR
set -u
# A sanitizer build's leak check cannot run under strace's ptrace, and would fail the run.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
headless=$1 asm=$2 firmware=$3
here=$(cd "$(dirname "$0")" && pwd)
PATH="$PATH:/usr/sbin:/sbin"
skip() {
  echo "skipped: $*"
  exit 77
}
[ -r /dev/fuse ] && [ -w /dev/fuse ] || skip "/dev/fuse cannot be opened here"
for tool in fusefat mkfs.fat dskform cpmls; do
  command -v $tool >/dev/null || skip "no $tool"
done

dir=$(mktemp -d)
m=$dir/m
mounted=0
mounts=()
loops=()
cleanup() {
  cd /
  if [ $mounted -eq 1 ]; then
    fusermount -u "$m" 2>/dev/null || umount "$m" 2>/dev/null || umount -l "$m"
  fi
  for point in "${mounts[@]}"; do
    fusermount -u "$point" 2>/dev/null || umount "$point" 2>/dev/null || umount -l "$point"
  done
  for loop in "${loops[@]}"; do losetup -d "$loop"; done
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
cd "$dir"
mkdir m
mkfs.fat -C stick.img 8192 >/dev/null 2>&1 || skip "mkfs.fat could not make an image"
fusefat -o rw+ stick.img m >/dev/null 2>&1 || skip "fusefat could not mount the image"
mounted=1
[ "$(stat -f -c %t m)" = 65735546 ] || skip "the mount is no FUSE file system"

failed=0
fail() {
  echo "FAIL $*"
  failed=1
}
H=(timeout 120 "$headless" --firmware "$firmware")
dskform -format cpcdata blank.dsk >/dev/null 2>&1 || { echo "dskform failed"; exit 1; }
cp blank.dsk m/x.dsk
mkdir m/Sub
printf ' org &4000\n ret\n' >m/g.asm
cp m/g.asm m/Sub/g.asm
[ "$(stat -c %i m/x.dsk)" != "$(stat -c %i m/X.DSK)" ] || skip "the spellings share an inode here"

# expect NAME STATUS TEXT COMMAND...: the command exits with STATUS saying TEXT.
expect() {
  local name=$1 status=$2 text=$3
  shift 3
  out=$("$@" 2>&1)
  rc=$?
  [ $rc -eq "$status" ] || fail "$name: exit $rc, not $status: $out"
  [[ "$out" == *"$text"* ]] || fail "$name: no \"$text\" in: $out"
}

expect "--png over the disc in capitals" 2 "--png m/X.DSK is the same file as --disc-a m/x.dsk" \
  "${H[@]}" --disc-a m/x.dsk --frames 5 --png m/X.DSK
expect "--save-snapshot over the disc" 2 "--save-snapshot m/x.DSK is the same file as --disc-a m/x.dsk" \
  "${H[@]}" --disc-a m/x.dsk --frames 5 --save-snapshot m/x.DSK
expect "one image in both drives" 1 "is already in the other drive" \
  "${H[@]}" --disc-a m/x.dsk --disc-b m/X.DSK --frames 5
expect "two new outputs in two spellings" 2 "--export-basic m/out.png is the same file as --png m/OUT.PNG" \
  "${H[@]}" --frames 5 --export-basic m/out.png --png m/OUT.PNG
cmp -s m/x.dsk blank.dsk || fail "the disc changed"
[ ! -e m/out.png ] || fail "an output was written after a refusal"

expect "--bin over the source in capitals" 1 "m/G.ASM is a file this run read" "$asm" m/g.asm --bin m/G.ASM
expect "--bin over the source in a folder of another spelling" 1 "m/SUB/G.ASM is a file this run read" \
  "$asm" m/Sub/g.asm --bin m/SUB/G.ASM
cmp -s m/g.asm <(printf ' org &4000\n ret\n') || fail "the source changed"
cmp -s m/Sub/g.asm m/g.asm || fail "the source in Sub changed"
expect "--bin beside the source" 0 "1 bytes written" "$asm" m/g.asm --bin m/g.bin

# The first rename fails (EIO, injected), so the SAVE goes to a copy beside the image, made on
# FAT by claiming its name and renaming the written copy over the claim; --png naming the copy
# in capitals is refused in its turn, and the copy holds the whole disc.
if command -v strace >/dev/null; then
  expect "--png over the copy beside in capitals" 2 \
    "--png m/X.BELVORA.DSK is the same file as the disc from --disc-a m/x.dsk written back to" \
    timeout 120 strace -f -o /dev/null -e trace=rename -e inject=rename:error=EIO:when=1 \
    "$headless" --firmware "$firmware" --frames 400 --disc-a m/x.dsk --type 'SAVE"LOST"\n' --png m/X.BELVORA.DSK
  cpmls -f cpcdata m/x.belvora.dsk 2>/dev/null | grep -qx 'lost.bas' || fail "the copy does not hold LOST.BAS"
  [ "$(stat -c %s m/x.belvora.dsk)" = "$(stat -c %s blank.dsk)" ] || fail "the copy is not the whole disc"
  cmp -s m/x.dsk blank.dsk || fail "the image whose rename failed changed"
else
  echo "skip the copy beside: no strace"
fi

# mount_on_loop FOLDER MAKE MOUNTER: an image made by MAKE, mounted by MOUNTER from a loop
# device on FOLDER; says why and fails where that cannot be done.
mount_on_loop() {
  local folder=$1 make=$2 mounter=$3 loop
  for tool in ${make%% *} "$mounter" losetup; do
    command -v "$tool" >/dev/null || { echo "skip $folder: no $tool"; return 1; }
  done
  truncate -s 8M "$folder.img" && $make "$folder.img" >/dev/null 2>&1 || { echo "skip $folder: no image"; return 1; }
  loop=$(losetup -f --show "$folder.img" 2>/dev/null) || { echo "skip $folder: no loop device"; return 1; }
  loops+=("$loop")
  mkdir "$folder"
  "$mounter" "$loop" "$folder" >/dev/null 2>&1 || { echo "skip $folder: $mounter could not mount the image"; return 1; }
  mounts+=("$dir/$folder")
}

if mount_on_loop e mkfs.exfat mount.exfat-fuse; then
  cp blank.dsk e/ά.dsk
  mkdir e/άλφα
  cp blank.dsk e/άλφα/x.dsk
  printf ' org &4000\n ret\n' >e/ς.asm
  expect "--png over the disc in Greek capitals" 2 "--png e/Ά.dsk is the same file as --disc-a e/ά.dsk" \
    "${H[@]}" --disc-a e/ά.dsk --frames 5 --png e/Ά.dsk
  expect "--png over the disc in a folder in Greek capitals" 2 \
    "--png e/Άλφα/x.dsk is the same file as --disc-a e/άλφα/x.dsk" \
    "${H[@]}" --disc-a e/άλφα/x.dsk --frames 5 --png e/Άλφα/x.dsk
  expect "--bin over the source, final sigma in capitals" 1 "e/Σ.asm is a file this run read" "$asm" e/ς.asm --bin e/Σ.asm
  cmp -s e/ά.dsk blank.dsk && cmp -s e/άλφα/x.dsk blank.dsk || fail "a disc on exFAT changed"
  cmp -s e/ς.asm m/g.asm || fail "the source on exFAT changed"
fi

# An exFAT volume whose own up-case table folds x to Y: there x.dsk and y.dsk are one file, which
# Unicode keeps apart, and x.dsk and X.dsk two.
exfat_folding_x_to_y() {
  mkfs.exfat "$1" && python3 "$here/exfat_upcase.py" "$1" x Y && fsck.exfat -n "$1"
}
if mount_on_loop t exfat_folding_x_to_y mount.exfat-fuse; then
  cp blank.dsk t/x.dsk
  printf ' org &4000\n ret\n' >t/x.asm
  expect "--png over the disc in a spelling the volume folds" 2 "--png t/y.dsk is the same file as --disc-a t/x.dsk" \
    "${H[@]}" --disc-a t/x.dsk --frames 400 --type 'SAVE"A"\n' --png t/y.dsk
  expect "--bin over the source in a spelling the volume folds" 1 "t/Y.ASM is a file this run read" \
    "$asm" t/x.asm --bin t/Y.ASM
  expect "--png beside the disc in capitals the volume keeps apart" 0 "" \
    "${H[@]}" --disc-a t/x.dsk --frames 5 --png t/X.dsk
  cmp -s t/x.dsk blank.dsk || fail "the disc on the volume folding x to Y changed"
  cmp -s t/x.asm m/g.asm || fail "the source on the volume folding x to Y changed"
fi

if mount_on_loop n "mkntfs -F -Q -q" ntfs-3g; then
  cp blank.dsk n/y.dsk
  cp blank.dsk n/Y.DSK
  printf ' org &4000\n ret\n' >n/g.asm
  expect "two files in capitals in the two drives on NTFS" 0 "" "${H[@]}" --disc-a n/y.dsk --disc-b n/Y.DSK --frames 5
  expect "--png over another file in capitals on NTFS" 0 "" "${H[@]}" --disc-a n/y.dsk --frames 5 --png n/Y.DSK
  expect "--bin beside the source in capitals on NTFS" 0 "1 bytes written" "$asm" n/g.asm --bin n/G.ASM
  cmp -s n/y.dsk blank.dsk || fail "the disc on NTFS changed"
  cmp -s n/g.asm m/g.asm || fail "the source on NTFS changed"
fi

[ $failed -eq 0 ] && echo "all passed"
exit $failed
