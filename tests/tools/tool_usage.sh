#!/bin/bash
# The usage when asked for goes to standard output with exit 0; after a wrong command line it goes
# to standard error with exit 2 and nothing is listed or written; one that cannot be written (a
# full device) ends the tool with 1. Output that nobody reads (a
# closed pipe) leaves the exit code as it is.
# usage: tool_usage.sh DISASM ASM
set -u
disasm=$1 asm=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '\0' >"$dir/one.bin"
printf ' nop\n' >"$dir/one.asm"
failed=0

# name | exit | stream with the usage (out or err) | command...
check() {
  local name=$1 rc=$2 stream=$3
  shift 3
  "$@" >"$dir/out" 2>"$dir/err" </dev/null
  local got=$?
  local with=$dir/$stream without=$dir/out
  [ "$stream" = out ] && without=$dir/err
  if [ $got -ne "$rc" ]; then
    echo "FAIL $name: exit $got, not $rc"; failed=1
  elif ! head -n 1 "$with" | grep -q '^usage: '; then
    echo "FAIL $name: no usage on std$stream:"; cat "$dir/out" "$dir/err"; failed=1
  elif [ -s "$without" ]; then
    echo "FAIL $name: the other stream is not empty:"; cat "$without"; failed=1
  else
    echo "ok   $name"
  fi
}

for tool in "$disasm" "$asm"; do
  t=$(basename "$tool")
  file=$dir/one.bin
  [ "$tool" = "$asm" ] && file=$dir/one.asm
  check "$t --help" 0 out "$tool" --help
  check "$t -h" 0 out "$tool" -h
  check "$t FILE --help" 0 out "$tool" "$file" --help
  check "$t with nothing" 2 err "$tool"
  check "$t --frobnicate" 2 err "$tool" --frobnicate
  check "$t FILE --frobnicate" 2 err "$tool" "$file" --frobnicate
  check "$t FILE FILE" 2 err "$tool" "$file" "$file"
done
check "belvora-disasm FILE --org" 2 err "$disasm" "$dir/one.bin" --org
check "belvora-asm FILE --bin" 2 err "$asm" "$dir/one.asm" --bin

# The usage that cannot be written (a full device) is a failure, with the system's reason.
for tool in "$disasm" "$asm"; do
  t=$(basename "$tool")
  said=$("$tool" --help 2>&1 >/dev/full)
  rc=$?
  if [ $rc -ne 1 ] || [ "$said" != "$t: cannot write the usage: No space left on device" ]; then
    echo "FAIL $t --help into /dev/full: exit $rc, \"$said\""; failed=1
  else
    echo "ok   $t --help into /dev/full"
  fi
done

# name | exit code with the output read | the run's exit code with it into a closed pipe. SIGPIPE
# as it is by default, whatever this script was started with.
same_exit() {
  if [ "$3" -ne "$2" ]; then echo "FAIL $1: exit $3, not $2 as with the output read"; failed=1; else echo "ok   $1"; fi
}
head -c 65536 /dev/zero >"$dir/full.bin"
"$disasm" "$dir/full.bin" >/dev/null
read_rc=$?
env --default-signal=PIPE "$disasm" "$dir/full.bin" | head -n 1 >/dev/null
same_exit "belvora-disasm's long listing into head -1" $read_rc "${PIPESTATUS[0]}"
exec 3> >(:) # a pipe whose reader is gone once it is waited for
wait $!
"$asm" "$dir/missing.asm" 2>/dev/null
read_rc=$?
env --default-signal=PIPE "$asm" "$dir/missing.asm" 2>&3
same_exit "belvora-asm's error into a closed pipe" $read_rc $?
exit $failed
