# Sourced by the belvora-headless scripts, whose arguments are HEADLESS FIRMWARE_DIR: the run
# goes on in a temporary folder that goes at the exit, H is the tool with its firmware, fail
# notes a failure and finish reports and exits.
set -u
headless=$1 firmware=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
failed=0
fail() { echo "FAIL $*"; failed=1; }
finish() {
  [ $failed -eq 0 ] && echo "all passed"
  exit $failed
}
H=("$headless" --firmware "$firmware")

# prefix_snapshot FILE PATTERN: a machine that runs through prefixes, its RAM full of PATTERN
# (hexadecimal), PC 0 and both ROMs off, made from the snapshot of a reset (reset.sna).
prefix_snapshot() {
  [ -e reset.sna ] || "${H[@]}" --frames 0 --save-snapshot reset.sna || return 1
  python3 "$here/prefix_snapshot.py" reset.sna "$1" "$2"
}

# closed_pipe COMMAND...: runs it with standard output and error on a pipe nobody reads, closed
# before it starts; its exit status as the shell gives it (128 + a signal that ended it).
closed_pipe() {
  python3 -c '
import os, subprocess, sys
r, w = os.pipe()
os.close(r)
rc = subprocess.call(sys.argv[1:], stdout=w, stderr=w)
sys.exit(128 - rc if rc < 0 else rc)
' "$@"
}
