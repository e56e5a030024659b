#!/bin/bash
# The usage when asked for goes to standard output with exit 0; after a wrong command line it goes
# to standard error with exit 2 and nothing is listed or written.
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
exit $failed
