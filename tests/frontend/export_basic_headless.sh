#!/usr/bin/env bash
# belvora-headless --export-basic: a program typed into the real firmware comes back as its
# listing; a write cut short by the file size limit leaves the old file whole; no program,
# no file.
#   export_basic_headless.sh HEADLESS FIRMWARE_DIR WORK_DIR
set -euo pipefail
HEADLESS=$1 FIRMWARE=$2 WORK=$3
rm -rf "$WORK" && mkdir -p "$WORK" && cd "$WORK"
fail() { echo "FAIL: $*"; exit 1; }

cat >expected.bas <<'BAS'
10 REM headless
20 a$="x":b=100000000:c=0.0001:d=3.14159265:e=1E+10
30 IF b>1 THEN PRINT HEX$(&FF) ELSE PRINT &X101 ' note
40 DATA 1,"two",three
50 PRINT LEFT$(a$,1);INSTR(a$,"x"):|DIR
BAS
"$HEADLESS" --firmware "$FIRMWARE" --frames 1900 --type "$(cat expected.bas)
" --export-basic listing.bas || fail "export failed"
diff -u expected.bas listing.bas || fail "listing differs"

# A file size limit fails the write; the listing goes to a temporary file first, so the old
# file is untouched. SIGXFSZ ignored, so the write fails instead of killing the process.
head -c 3000 /dev/zero | tr '\0' 'o' >old.bas
cp old.bas old.copy
out=$( (trap '' XFSZ; exec prlimit --fsize=20 "$HEADLESS" --firmware "$FIRMWARE" --frames 500 \
        --type "$(sed -n 2p expected.bas)
" --export-basic old.bas) 2>&1) && fail "a cut-short write passed"
echo "$out"
grep -q "^Could not write $WORK/old.bas\$" <<<"$out" || fail "no message for the failed write"
cmp old.bas old.copy || fail "the old file was changed"
ls | grep -v -x -e expected.bas -e listing.bas -e old.bas -e old.copy && fail "a temporary file was left"

out=$("$HEADLESS" --firmware "$FIRMWARE" --frames 60 --export-basic none.bas 2>&1) && fail "an empty memory exported"
grep -q "^No BASIC program in memory.\$" <<<"$out" || fail "no message for the empty memory"
[ ! -e none.bas ] || fail "a file was written without a program"
echo PASS
