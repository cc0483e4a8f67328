#!/usr/bin/env bash
# Nothing the journeys start outlives them: not the display server, not the session's bus,
# desktop or program copies; after a run that fails and after one stopped half-way, as a
# time-out stops it. Exit 77 where run.sh skips.
#   VELUMOR_APP=... VELUMOR_PORT_TOOL=... tests/journeys/leftovers.sh
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
pids=$(mktemp)
trap 'rm -f "$pids"' EXIT
export VELUMOR_JOURNEY_PIDS=$pids
unset VELUMOR_JOURNEY_DISPLAY # its own display server, to see it end
failures=0

alive() {
    local xvfb session
    if ! read -r xvfb session <"$pids" || [ -z "$xvfb" ] || [ -z "$session" ]; then
        echo "(run.sh did not report its display server and session)"
        return
    fi
    if [ -n "$xvfb" ] && [ -e "/proc/$xvfb" ] && grep -qa Xvfb "/proc/$xvfb/cmdline" 2>/dev/null; then
        echo "Xvfb $xvfb"
    fi
    # Zombies are not counted: they run nothing, and reaping them is init's work.
    ps -e -o pgid=,stat=,pid=,args= | awk -v g="$session" '$1 == g && $2 !~ /^Z/'
}

check() {
    local what=$1 left
    left=$(alive)
    if [ -n "$left" ]; then
        echo "FAIL: after $what these remain:"
        echo "$left"
        failures=$((failures + 1))
    else
        echo "PASS: nothing remains after $what"
    fi
}

# A run that fails: no journey has this name.
: >"$pids"
"$here/run.sh" no_such_journey >/dev/null 2>&1
status=$?
[ "$status" -eq 77 ] && { echo "SKIP: the journeys cannot run here"; exit 77; }
[ "$status" -ne 0 ] || { echo "FAIL: a run without journeys passed"; failures=$((failures + 1)); }
check "a failed run"

# A run stopped while the program runs in it.
: >"$pids"
"$here/run.sh" >/dev/null 2>&1 &
runner=$!
started=
for ((i = 0; i < 1200; i++)); do
    read -r _ session <"$pids" 2>/dev/null && [ -n "${session:-}" ] &&
        pgrep -g "$session" -f "$VELUMOR_APP" >/dev/null && { started=1; break; }
    kill -0 "$runner" 2>/dev/null || break
    sleep 0.1
done
[ -n "$started" ] || { echo "FAIL: the program never started in the run"; failures=$((failures + 1)); }
kill -TERM "$runner" 2>/dev/null
wait "$runner"
check "a run stopped half-way"

exit $((failures > 0))
