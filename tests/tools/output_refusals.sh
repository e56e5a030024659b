#!/bin/bash
# The tools' outputs replace nothing they must not: an output that is the same file as an
# input, or as another output, is refused before the run (exit 2, one line naming both
# options), and so is every output the file writer would refuse (its folder missing, not to be
# written or taking no file, no regular file once links are followed, read-only, a link loop,
# another user's link in a shared folder, an append-only folder), with the reason; belvora-asm
# refuses its --bin so before the assembly (exit 1). Names a killed run left at the temporary's
# place are never written through, and a file that only has such a name is never removed.
# Every other file stays as it was. Also the usage of --help and of a wrong option.
# usage: output_refusals.sh HEADLESS ASM FIRMWARE_DIR
set -u
headless=$1 asm=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
# A copy of the firmware, so that a refusal that fails harms no shared file.
mkdir fw && cp "$3"/BIOS_6128.bin "$3"/BASIC_6128.bin "$3"/AMSDOS_6128.bin fw/
failed=0
fail() { echo "FAIL $*"; failed=1; }
H=("$headless" --firmware fw)

# Every file and link in the folder with its kind, link target and contents.
state() {
  find . -mindepth 1 -printf '%p %y %l\n' | sort
  find . -type f -print0 | sort -z | xargs -0 -r md5sum
}

# name | exit code | text the output must hold | command...
check() {
  local name=$1 want=$2 expect=$3
  shift 3
  local out rc
  out=$(timeout 60 "$@" 2>&1 </dev/null)
  rc=$?
  if [ $rc -ne "$want" ]; then
    fail "$name: exit $rc, not $want"; echo "$out"
  elif [[ "$out" != *"$expect"* ]]; then
    fail "$name: no \"$expect\" in:"; echo "$out"
  else
    echo "ok   $name"
  fi
}

# name | exit code | text | command...: the folder must be exactly as before.
unchanged() {
  local before
  before=$(state)
  check "$@"
  [ "$(state)" = "$before" ] || { fail "$1: files changed"; diff <(echo "$before") <(state); }
}

# Inputs of every kind, and a program that the BASIC export has to write.
"${H[@]}" --frames 0 --save-snapshot in.sna || fail "no snapshot to start from"
printf 'D' >io.dsk
ln -s io.dsk link.dsk
printf 'T' >in.cdt
ln in.cdt hard.cdt
printf 'R' >in.rom
type=(--frames 250 --type '10 REM\n')

# Outputs over inputs, and over each other.
while IFS='|' read -r name line args; do
  read -ra argv <<<"$args"
  unchanged "$name" 2 "$line; nothing written" "${H[@]}" "${argv[@]}"
done <<'CASES'
png over drive A|--png io.dsk is the same file as --disc-a io.dsk|--disc-a io.dsk --png io.dsk
snapshot over drive B through a link|--save-snapshot io.dsk is the same file as --disc-b link.dsk|--disc-b link.dsk --save-snapshot io.dsk
listing over a hard link of the tape|--export-basic hard.cdt is the same file as --tape in.cdt|--tape in.cdt --export-basic hard.cdt
png over a ROM|--png in.rom is the same file as --rom 5 in.rom|--rom 5 in.rom --png in.rom
snapshot over the snapshot loaded|--save-snapshot in.sna is the same file as --snapshot in.sna|--snapshot in.sna --save-snapshot in.sna
png over a firmware image|--png fw/BASIC_6128.bin is the same file as --firmware fw/BASIC_6128.bin|--png fw/BASIC_6128.bin
two outputs to one new file|--save-snapshot new.out is the same file as --png ./new.out|--save-snapshot new.out --png ./new.out
listing over drive A through a link|--export-basic link.dsk is the same file as --disc-a io.dsk|--disc-a io.dsk --export-basic link.dsk
CASES
ln -s shot.out shot.link && printf 's' >shot.out
unchanged "two outputs to one old file" 2 "--save-snapshot shot.out is the same file as --png shot.link" \
  "${H[@]}" --frames 1 --save-snapshot shot.out --png shot.link

# Outputs that cannot be put in place, their folder (once links are followed) missing, no
# folder or not to be written, are refused with the system's reason before the run: a million
# frames would not end within the check's limit.
printf 'f' >plain.file
ln -s nodir/x.bas dangling.link
while IFS='|' read -r name line args; do
  read -ra argv <<<"$args"
  unchanged "$name" 2 "$line; nothing written" "${H[@]}" --frames 1000000 "${argv[@]}"
done <<'CASES'
png into a missing folder|--png nodir/x.png cannot be written: its folder nodir: No such file or directory|--png nodir/x.png
snapshot into a file|--save-snapshot plain.file/x.sna cannot be written: its folder plain.file: Not a directory|--save-snapshot plain.file/x.sna
listing through a link into a missing folder|--export-basic dangling.link cannot be written: its folder nodir: No such file or directory|--export-basic dangling.link
CASES
# A folder without write permission, by a user who is not root when this runs as root.
mkdir locked && chmod 555 locked
as=()
[ "$(id -u)" = 0 ] && chmod 755 . && as=(setpriv --reuid=daemon --regid=daemon --clear-groups)
unchanged "snapshot into a folder that may not be written" 2 \
  "--save-snapshot locked/x.sna cannot be written: its folder locked: Permission denied; nothing written" \
  "${as[@]}" "${H[@]}" --frames 1000000 --save-snapshot locked/x.sna

# Every output the writer would refuse at the end, refused before the run with the writer's
# reason: belvora-headless's three (a million frames would not end within the check's limit)
# and belvora-asm's --bin, before the assembly says a word.
mkfifo fifo
ln -s fifo fifo.link
ln -s /dev/null null.link
mkdir folder.out
printf 'r' >readonly.out && chmod 444 readonly.out
ln -s loop.b loop.a && ln -s loop.a loop.b
kinds=$(cat <<'KINDS'
a FIFO|fifo|it is not a regular file
a link to a FIFO|fifo.link|it is not a regular file
a link to a device|null.link|it is not a regular file
a folder|folder.out|it is not a regular file
a read-only file|readonly.out|it may not be written
a link loop|loop.a|Too many levels of symbolic links
a folder under /proc|/proc/belvora.out|its folder /proc: 
a folder under /sys|/sys/belvora.out|its folder /sys: 
KINDS
)
if [ "$(id -u)" = 0 ]; then
  mknod device c 1 3
  mkdir sticky && chmod 1777 sticky
  printf 'm' >mine.out && ln -s ../mine.out sticky/their.link && chown -h daemon sticky/their.link
  kinds+=$'\na device node|device|it is not a regular file'
  kinds+=$'\nanother user\'s link in a sticky folder everyone writes|sticky/their.link|it is a link another user made in a shared folder, which is not followed'
else
  echo "skip a device node and another user's link: only root can make them"
fi
# An append-only folder takes new names but lets none be renamed or removed, so nothing can be
# put in place there: known by its flag, before anything is made in it.
mkdir ao && printf 'o' >ao/old.out
if chattr +a ao 2>/dev/null; then
  trap 'chattr -a "$dir/ao"; rm -rf "$dir"' EXIT
  appendOnly="its folder ao is append-only, where no name can be renamed or removed"
  kinds+=$'\n'"a file in an append-only folder|ao/old.out|$appendOnly"
  kinds+=$'\n'"a new file in an append-only folder|ao/new.out|$appendOnly"
  unchanged "every output into an append-only folder" 2 "--save-snapshot ao/s.sna cannot be written: $appendOnly" \
    "${H[@]}" --frames 1000000 --save-snapshot ao/s.sna --export-basic ao/p.bas --png ao/o.png
else
  echo "skip an append-only folder: none can be made here"
fi
printf ' print "assembled"\n db 1\n' >prog.asm
while IFS='|' read -r kind path reason; do
  for option in --png --save-snapshot --export-basic; do
    unchanged "$option to $kind" 2 "$option $path cannot be written: $reason" \
      "${H[@]}" --frames 1000000 "$option" "$path"
  done
  said="$path cannot be written: $reason"
  [ "$reason" = "it is not a regular file" ] && said="$path is not a regular file; nothing written"
  unchanged "asm binary to $kind" 1 "$said" "$asm" prog.asm --bin "$path"
  [[ "$("$asm" prog.asm --bin "$path" 2>/dev/null)" != *assembled* ]] || fail "asm binary to $kind: assembled first"
done <<<"$kinds"
[ -p fifo ] && [ -c /dev/null ] || fail "a FIFO or a device was replaced"
[ "$(cat mine.out)" = m ] || fail "a file behind another user's link was written"

# What a killed run left at the temporary's place is never written through.
printf 'unrelated' >other
for option in --png --save-snapshot --export-basic --bin; do
  for stale in hard soft; do
    out=out$option.$stale
    printf 'old' >"$out"
    if [ $stale = hard ]; then ln other "$out.belvora-temp"; else ln -s other "$out.belvora-temp"; fi
    if [ $option = --bin ]; then
      check "asm binary past a stale $stale link" 0 "" "$asm" prog.asm --bin "$out"
    else
      check "$option past a stale $stale link" 0 "" "${H[@]}" "${type[@]}" "$option" "$out"
    fi
    cmp -s "$out" <(printf old) && fail "$option past a stale $stale link: nothing written"
    [ "$(cat other)" = unrelated ] || fail "$option past a stale $stale link: another file written"
    [ -e "$out.belvora-temp" ] || fail "$option past a stale $stale link: the link went"
    [ -z "$(find . -name "$out.belvora-temp-*")" ] || fail "$option: a temporary was left"
  done
done

# A file of the user's own that only has a temporary's name stays as it is.
for option in --png --save-snapshot --export-basic --bin; do
  out=mine$option
  printf 'mine' >"$out.belvora-temp-2-0"
  if [ $option = --bin ]; then
    check "asm binary beside a file named as its temporary" 0 "" "$asm" prog.asm --bin "$out"
  else
    check "$option beside a file named as its temporary" 0 "" "${H[@]}" "${type[@]}" "$option" "$out"
  fi
  [ "$(cat "$out.belvora-temp-2-0" 2>/dev/null)" = mine ] || fail "$option: $out.belvora-temp-2-0 went"
done

# A folder that lets no name be renamed or removed without a flag to say so (the calls fail,
# injected): the output's whole bytes stay in its temporary, which the message names, and no
# later write takes that file away.
if command -v strace >/dev/null; then
  noName=(env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" strace -f -o /dev/null
    -e inject=rename,renameat,renameat2,unlink,unlinkat:error=EPERM)
  for option in --png --bin; do
    out=stuck$option
    if [ $option = --bin ]; then
      said=$("${noName[@]}" "$asm" prog.asm --bin "$out" 2>&1)
    else
      said=$("${noName[@]}" "${H[@]}" "${type[@]}" --png "$out" 2>&1)
    fi
    rc=$?
    kept=${said#*all of it was written to }
    kept=${kept%%, a temporary file that could be neither renamed nor removed*}
    if [ $rc -ne 1 ] || [ "$kept" = "$said" ] || [ ! -s "$kept" ]; then
      fail "$option where no name goes: exit $rc, no whole temporary named: $said"
      continue
    fi
    [ -e "$out" ] && fail "$option where no name goes: $out was made"
    cp "$kept" kept.copy
    if [ $option = --bin ]; then
      check "asm binary once names go again" 0 "" "$asm" prog.asm --bin "$out"
    else
      check "--png once names go again" 0 "" "${H[@]}" "${type[@]}" --png "$out"
    fi
    cmp -s "$kept" kept.copy || fail "$option: the bytes kept in $kept went"
    rm -f kept.copy
  done
else
  echo "skip a folder that lets no name go: no strace"
fi

# Over another user's file, written by a user who may replace it but not give it back its
# owner: each output says so, as the disc's write-back does.
if [ "$(id -u)" = 0 ]; then
  chmod 755 . && mkdir shared && chmod 777 shared
  for option in --png --save-snapshot --export-basic; do
    out=shared/theirs$option
    printf 'old' >"$out" && chown bin:daemon "$out" && chmod 664 "$out"
    said=$(setpriv --reuid=daemon --regid=daemon --clear-groups "${H[@]}" "${type[@]}" "$option" "$out" 2>&1)
    [[ "$said" == *"The owner of $out could not be kept (Operation not permitted)."* ]] ||
      fail "$option over bin's file: no word of its owner: $said"
  done
else
  echo "skip outputs over another user's file: only root can make one"
fi

# --help: the whole usage on standard output; a wrong option: on standard error.
help=$("$headless" --help 2>/dev/null) || fail "--help exit $?"
said=$("$headless" --help 2>&1 >/dev/full)
rc=$?
[ $rc -eq 1 ] && [ "$said" = "belvora-headless: cannot write the usage: No space left on device" ] ||
  fail "--help into a full device: exit $rc, \"$said\""
for option in --firmware '--model 464|664|6128' --frames --png --crtc --ram512k --rom --type --realtime --tape \
  --disc-a --disc-b --snapshot --save-snapshot --export-basic --help; do
  [[ "$help" == *"$option"* ]] || fail "usage lacks $option"
done
[[ "$help" == *"--disc-a FILE, --disc-b FILE  DSK images"*"not an archive"* ]] || fail "usage takes archives as discs"
out=$("$headless" --no-such-option 2>/dev/null)
rc=$?
[ $rc -eq 2 ] && [ -z "$out" ] || fail "a wrong option: exit $rc, standard output \"$out\""
[[ "$("$headless" --no-such-option 2>&1)" == *"usage: belvora-headless"* ]] || fail "a wrong option shows no usage"
[ $failed -eq 0 ] && echo "all passed"
exit $failed
