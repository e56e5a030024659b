#!/bin/bash
# SIGTERM, SIGINT and SIGHUP end belvora-headless wherever its run is, long before its million
# frames would (the time it took is shown; the limit of a minute is only for a loaded host),
# with 128 + the signal and no output started after it: in the frame loop at the prompt and in
# a run of DD prefixes where no instruction ends, each as fast as it goes and in real time.
# usage: quit_signals.sh HEADLESS FIRMWARE_DIR
source "$(dirname "$0")/headless_lib.sh"
prefix_snapshot prefixes.sna DD || { echo "no snapshot to start from"; exit 1; }

# Whether the process has its handlers for SIGHUP, SIGINT and SIGTERM (bits 0, 1 and 14).
handlers_installed() {
  local mask
  mask=$(awk '/^SigCgt:/ {print $2}' /proc/"$1"/status 2>/dev/null) || return 1
  [ -n "$mask" ] && (((0x$mask & 0x4003) == 0x4003))
}

# name | signal | options
while IFS='|' read -r name signal args; do
  read -ra argv <<<"$args"
  "${H[@]}" --frames 1000000 "${argv[@]}" --save-snapshot out.sna --png out.png >err.log 2>&1 &
  pid=$!
  for _ in $(seq 500); do handlers_installed $pid && break; sleep 0.02; done
  sleep 0.3 # into the run; a signal during the start must end it all the same
  number=$(kill -l "$signal")
  start=$(date +%s%N)
  kill -s "$signal" $pid
  for _ in $(seq 3000); do kill -0 $pid 2>/dev/null || break; sleep 0.02; done
  ms=$((($(date +%s%N) - start) / 1000000))
  if kill -0 $pid 2>/dev/null; then
    kill -KILL $pid
    wait $pid
    fail "$name: still running ${ms} ms after SIG$signal"
    continue
  fi
  wait $pid
  rc=$?
  [ $rc -eq $((128 + number)) ] || fail "$name: exit $rc after SIG$signal, not $((128 + number)): $(cat err.log)"
  left=$(ls out.* *.belvora-temp* 2>/dev/null)
  [ -z "$left" ] || fail "$name: written after SIG$signal: $left"
  [ $rc -eq $((128 + number)) ] && [ -z "$left" ] && echo "ok   $name (${ms} ms)"
  rm -f out.* ./*.belvora-temp*
done <<'CASES'
frames at the prompt|TERM|--export-basic out.bas
a run of prefixes|HUP|--snapshot prefixes.sna
frames at the prompt in real time|INT|--realtime
a run of prefixes in real time|TERM|--realtime --snapshot prefixes.sna
CASES
finish
