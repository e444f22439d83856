# Shared by the app tests under Xvfb: pass/fail counters, waiting for a
# condition, a display of their own and the clean-up of what they started.
# The sourcing script sets $work (a temporary folder) first.
pass=0
fail=0
check() {  # check NAME COMMAND...
  local name=$1
  shift
  if "$@"; then
    echo "ok   $name"
    pass=$((pass + 1))
  else
    echo "FAIL $name"
    fail=$((fail + 1))
  fi
}
wait_for() {  # wait_for SECONDS COMMAND...
  local until=$((SECONDS + $1))
  shift
  while ((SECONDS < until)); do
    "$@" && return 0
    sleep 0.3
  done
  return 1
}
cleanup() {
  [[ -n ${events_pid:-} ]] && kill "$events_pid" 2>/dev/null
  [[ -n ${session_pid:-} ]] && kill -- -"$session_pid" 2>/dev/null
  [[ -n ${xvfb_pid:-} ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
start_xvfb() {
  Xvfb -displayfd 9 -screen 0 1400x900x24 -nolisten tcp 9>"$work/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  wait_for 20 test -s "$work/display" || { echo "FAIL Xvfb did not start"; echo "0 passed, 1 failed"; exit 1; }
  export DISPLAY=":$(head -n1 "$work/display")"
}
