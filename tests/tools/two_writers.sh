#!/usr/bin/env bash
# Two runs of belvora-headless writing one PNG at once, the first held at its rename (strace
# holds the call until the test lets it go) while the second writes the same file and sweeps
# leftovers beside it: both end with 0, the PNG is whole and no temporary is left. Arguments:
# HEADLESS FIRMWARE_DIR.
# A sanitizer build's leak check cannot run under strace's ptrace, and would fail the run.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
source "$(dirname "${BASH_SOURCE[0]}")/headless_lib.sh"
# Exit 77 (skipped) where tracing is not allowed.
strace -f -o /dev/null true 2>/dev/null || { echo "strace cannot trace here"; exit 77; }

# The tracer of the first run, by its id: ending it lets the held rename go on.
tracer() { awk '/^TracerPid:/ { print $2 }' "/proc/$1/status" 2>/dev/null; }
release() {
  local t
  t=$(tracer "$1")
  [ -n "$t" ] && [ "$t" != 0 ] && kill -TERM "$t"
}

# The rename is held for an hour, far longer than any test runs: the test ends the hold itself
# once the second run is done. -D makes the run the shell's own child (so its exit status is
# waited for) and the tracer a process apart; -I 1 lets SIGTERM end the tracer, which then lets
# the run go on.
strace -D -I 1 -f -o /dev/null -e trace=rename -e inject=rename:delay_enter=3600000000 \
  "${H[@]}" --frames 1 --png out.png 2>first.err &
first=$!
trap 'release $first; wait $first 2>/dev/null; rm -rf "$dir"' EXIT

# The first run is at its rename once its temporary holds the whole PNG, which ends with the
# IEND chunk and its 4-byte CRC (the empty probe of the check before the run is none). Waited
# for as long as it takes; the run ending first is a failure of its own.
whole_temporary() {
  local t
  for t in out.png.belvora-temp-*; do
    [ -f "$t" ] && [ "$(tail -c 8 "$t" | head -c 4)" = IEND ] && return 0
  done
  return 1
}
until whole_temporary; do
  kill -0 $first 2>/dev/null || break
  sleep 0.05
done
if ! whole_temporary; then
  wait $first
  fail "the first run ended (exit $?) before its rename: $(cat first.err)"
  finish
fi

"${H[@]}" --frames 2 --png out.png 2>second.err || fail "the second run failed: $(cat second.err)"
kill -0 $first 2>/dev/null || fail "the first run was not held at its rename"
whole_temporary || fail "the first run's temporary went before its rename"
release $first
wait $first || fail "the first run failed: $(cat first.err)"
[ "$(convert -regard-warnings out.png -format '%w %h' info: 2>/dev/null)" = "1024 312" ] || fail "out.png is not a whole PNG"
leftovers=$(compgen -G 'out.png.belvora-temp*' || true)
[ -z "$leftovers" ] || fail "temporaries left: $leftovers"
finish
