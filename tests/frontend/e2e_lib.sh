# Helpers for the end-to-end scripts: the real program on an X display of its own with an
# empty home folder, driven by xdotool and read from screenshots kept in $OUT.
# The script sets BELVORA, SCREEN_TEXT, OS_ROM and OUT, then sources this file.

# Runs the calling script again under xvfb-run (once): no other test's window can take the
# keyboard focus.
own_display() {
  if [ -z "${BELVORA_E2E_DISPLAY:-}" ]; then
    export BELVORA_E2E_DISPLAY=1
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
  fi
}

# An empty home and temporary folder, removed at the end with any program still running;
# no quick start.
fresh_home() {
  mkdir -p "$OUT"
  rm -f "$OUT"/*.png "$OUT"/*.txt
  PID=""
  export HOME=$(mktemp -d)
  export TMPDIR="$HOME/tmp"
  mkdir -p "$TMPDIR"
  unset XDG_DATA_HOME XDG_CONFIG_HOME
  DATA="$HOME/.local/share/Belvora"
  mkdir -p "$DATA"
  printf '[ui]\nquick_start_shown=true\n' >"$DATA/settings.cfg"
  trap 'e2e_cleanup' EXIT
}
e2e_cleanup() {
  if [ -n "$PID" ] && kill -0 "$PID" 2>/dev/null; then kill "$PID"; wait "$PID" 2>/dev/null || true; fi
  rm -rf "$HOME"
}
LOG=""
fail() { echo "FAIL: $*"; [ -n "$LOG" ] && [ -f "$LOG" ] && cat "$LOG"; exit 1; }

# [COMMAND...]: starts the program (after COMMAND, such as prlimit and its options), its
# output in $OUT/belvora.log (belvora-2.log for a second start...), and focuses its window;
# a program that ends before its window shows is a failure.
STARTS=0
start_belvora() {
  STARTS=$((STARTS + 1))
  LOG="$OUT/belvora.log"
  [ "$STARTS" = 1 ] || LOG="$OUT/belvora-$STARTS.log"
  "$@" "$BELVORA" >"$LOG" 2>&1 &
  PID=$!
  WIN=""
  until [ -n "$WIN" ]; do
    if ! kill -0 "$PID" 2>/dev/null; then
      wait "$PID" && STATUS=0 || STATUS=$?
      PID=""
      fail "ended with exit code $STATUS before its window showed"
    fi
    WIN=$(xdotool search --onlyvisible --name '^Belvora 2\.1$' 2>/dev/null | head -1 || true)
    [ -n "$WIN" ] || sleep 0.1
  done
  focus
  eval "$(xdotool getwindowgeometry --shell "$WIN")"
  xdotool mousemove $((X + 5)) $((Y + 300))
}
focus() { xdotool windowfocus --sync "$WIN"; }
# PATTERN: the first visible window whose name matches, waited for up to a minute (a loaded
# host only); empty when none came. A window that goes while xdotool looks at it fails its
# search with an X error, which is only one more try.
window_named() {
  local w=""
  for _ in $(seq 1 600); do
    w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
    [ -n "$w" ] && break
    sleep 0.1
  done
  echo "$w"
}
# TITLE: a visible window of that name narrower than 500 pixels (a message box, not the file
# dialog of the same title), focused; waited for up to a minute; empty when none came.
small_window() {
  local w id WIDTH
  for _ in $(seq 1 600); do
    w=""
    for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true); do
      WIDTH=$(xdotool getwindowgeometry --shell "$id" 2>/dev/null | sed -n 's/^WIDTH=//p')
      [ -n "$WIDTH" ] && [ "$WIDTH" -lt 500 ] && w=$id && break
    done
    [ -n "$w" ] && break
    sleep 0.1
  done
  [ -n "$w" ] && xdotool windowfocus --sync "$w" 2>/dev/null || true
  echo "$w"
}

# Quit (Ctrl+Q, once more if a loaded host lost it); the program's exit code in STATUS.
quit_belvora() {
  focus
  xdotool key ctrl+q
  for i in $(seq 1 100); do
    if ! kill -0 "$PID" 2>/dev/null; then break; fi
    if [ "$i" = 30 ] && xdotool search --onlyvisible --name '^Belvora 2\.1$' >/dev/null; then
      echo "Quit not seen after 3 s, pressed again"
      focus
      xdotool key ctrl+q
    fi
    sleep 0.1
  done
  kill -0 "$PID" 2>/dev/null && fail "still running 10 s after Quit"
  wait "$PID" && STATUS=0 || STATUS=$?
  PID=""
}

shot() { import -window root "$OUT/$1.png"; }
# NAME TEXT...: waits up to 30 s (TRIES half seconds) for the texts on the emulated screen;
# the last shot stays.
shows() {
  local name=$1
  shift
  for _ in $(seq 1 "${TRIES:-60}"); do
    sleep 0.5
    shot "$name"
    if "$SCREEN_TEXT" "$OUT/$name.png" "$OS_ROM" "$@" >"$OUT/$name.txt"; then return 0; fi
  done
  cat "$OUT/$name.txt"
  return 1
}

press() { xdotool keydown "$1"; sleep 0.08; xdotool keyup "$1"; sleep 0.08; }
shifted() { xdotool keydown shift; sleep 0.08; press "$1"; xdotool keyup shift; sleep 0.08; }
# A line on the machine's keyboard, keys by position: " is Shift+2, | is Shift with the key
# right of P (the machine's @), : is the key right of L, = is Shift with the key right of 0,
# + is Shift with the key right of the :.
typeline() {
  local s=$1 i c
  focus
  for ((i = 0; i < ${#s}; i++)); do
    c=${s:i:1}
    case "$c" in
      ' ') press space ;;
      '"') shifted 2 ;;
      '|') shifted bracketleft ;;
      ':') press semicolon ;;
      '=') shifted minus ;;
      '+') shifted apostrophe ;;
      ',') press comma ;;
      *) press "$c" ;;
    esac
  done
  press Return
}
# NAME LINE TEXT...: types the line until the texts show. On a loaded host a key can be held
# too long (auto-repeat) or too short (lost); a line typed wrong only gives "Syntax error".
command() {
  local name=$1 line=$2
  shift 2
  for attempt in 1 2 3; do
    typeline "$line"
    if TRIES=20 shows "$name" "$@"; then return 0; fi
    echo "attempt $attempt of \"$line\" typed wrong"
  done
  return 1
}
# TITLE: waits for a visible window of that title and focuses it; its id in DIALOG.
dialog() {
  local w=""
  for _ in $(seq 1 50); do
    w=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$w" ] && break
    sleep 0.1
  done
  [ -n "$w" ] || fail "no dialog \"$1\""
  xdotool windowfocus --sync "$w"
  DIALOG=$w
  sleep 0.3
}
# KEY TITLE PATH: opens a file dialog with the key and types the path into it.
openfile() {
  focus
  xdotool key "$1"
  dialog "$2"
  xdotool type --delay 15 "$3"
  xdotool key Return
}
