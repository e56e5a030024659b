#!/usr/bin/env bash
# Two runs of belvora-headless writing one PNG at once, the first held at its rename (strace
# delays the call) while the second writes the same file and sweeps leftovers beside it: both
# end with 0, the PNG is whole and no temporary is left. Arguments: HEADLESS FIRMWARE_DIR.
# A sanitizer build's leak check cannot run under strace's ptrace, and would fail the run.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
source "$(dirname "${BASH_SOURCE[0]}")/headless_lib.sh"
# Exit 77 (skipped) where tracing is not allowed.
strace -f -o /dev/null true 2>/dev/null || { echo "strace cannot trace here"; exit 77; }

# The second must end while the first is still held; on a host too loaded for that the
# first is held longer and both run again.
for delay in 4000000 60000000; do
  rm -f out.png out.png.belvora-temp-*
  strace -f -o /dev/null -e trace=rename -e inject=rename:delay_enter=$delay \
    "${H[@]}" --frames 1 --png out.png 2>first.err &
  first=$!
  # The first run's temporary is there once it writes; the second starts while it waits.
  for _ in $(seq 1 1200); do
    compgen -G 'out.png.belvora-temp-*' >/dev/null && break
    sleep 0.05
  done
  compgen -G 'out.png.belvora-temp-*' >/dev/null || fail "the first run made no temporary"
  "${H[@]}" --frames 2 --png out.png 2>second.err || fail "the second run failed: $(cat second.err)"
  held=0
  kill -0 $first 2>/dev/null && held=1
  [ $held -eq 0 ] || compgen -G 'out.png.belvora-temp-*' >/dev/null || fail "the first run's temporary went before its rename"
  wait $first || fail "the first run failed: $(cat first.err)"
  [ $held -eq 1 ] && break
  echo "the first run was no longer held when the second ended; again, held longer"
done
[ "$(convert -regard-warnings out.png -format '%w %h' info: 2>/dev/null)" = "1024 312" ] || fail "out.png is not a whole PNG"
leftovers=$(compgen -G 'out.png.belvora-temp*' || true)
[ -z "$leftovers" ] || fail "temporaries left: $leftovers"
finish
