#!/usr/bin/env bash
# Every save dialog of the window, the Debugger and the workbench is the shared one, which
# asks about replacing a file only once the name has its suffix: no other code opens one.
set -euo pipefail
cd "$1"
found=$(grep -rnE 'getSaveFile(Name|Url)|AcceptSave|DontConfirmOverwrite' --include='*.cpp' --include='*.h' \
        frontend debugger workbench | grep -v '^frontend/savedialog/' || true)
if [ -n "$found" ]; then
  echo "save dialogs outside frontend/savedialog:"
  echo "$found"
  exit 1
fi
