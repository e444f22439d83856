#!/usr/bin/env bash
# Quitting without a tray host: under Xvfb nothing shows the tray icon, so
# closing the main window (as a window manager's close button does) must end
# the application, and so must Ctrl+Q in the main window.
# Usage: app_quit.sh <lumaread binary> <x_close_window helper>
set -uo pipefail
app=$1
close_window=$2
work=$(mktemp -d)
. "$(dirname "$0")/xvfb_lib.sh"
start_xvfb
export ASAN_OPTIONS=detect_leaks=0 NO_AT_BRIDGE=1
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config LUMAREAD_WEB_CONSOLE=1
mkdir -p "$HOME"

# start NAME: the application in a session bus of its own; its exit status
# lands in $work/NAME.exit.
start() {
  setsid dbus-run-session -- bash -c '"$1" >"$2" 2>&1; echo $? >"$3"' _ "$app" "$work/$1.log" "$work/$1.exit" &
  session_pid=$!
  wait_for 90 grep -q "lumaread: native ready linux/" "$work/$1.log"
}

check "application starts (close run)" start close
sleep 1
check "the main window is asked to close" "$close_window" Lumaread >/dev/null
check "closing the main window without a tray host quits" wait_for 20 test -f "$work/close.exit"
check "exit status 0 after closing" grep -qx 0 "$work/close.exit"
check "no sanitizer report (close run)" bash -c "! grep -q 'ERROR: AddressSanitizer\|runtime error:' '$work/close.log'"

check "application starts (Ctrl+Q run)" start ctrlq
sleep 1
win=$(xdotool search --onlyvisible --name '^Lumaread$' | head -n1)
xdotool windowfocus --sync "$win" key ctrl+q
check "Ctrl+Q quits" wait_for 20 test -f "$work/ctrlq.exit"
check "exit status 0 after Ctrl+Q" grep -qx 0 "$work/ctrlq.exit" 2>/dev/null
check "no sanitizer report (Ctrl+Q run)" bash -c "! grep -q 'ERROR: AddressSanitizer\|runtime error:' '$work/ctrlq.log'"

for f in "$work"/*.log; do
  if ((fail > 0)); then echo "--- $f"; tail -n 30 "$f"; fi
done
echo "$pass passed, $fail failed"
((fail == 0))
