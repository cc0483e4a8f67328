#!/usr/bin/env bash
# Journeys through the built program on a real X display: Xvfb at 1366x768, a window
# manager, a tray, and the accessibility bus. Exit 77 (skipped) where a piece is missing.
#   VELUMOR_APP=... VELUMOR_PORT_TOOL=... tests/journeys/run.sh [journey-name ...]
#   ... tests/journeys/run.sh --screenshots docs/images     the README's pictures
# To watch them on your own display: VELUMOR_JOURNEY_DISPLAY=$DISPLAY tests/journeys/run.sh
# sigrok-cli, where installed, reads back the timing file a journey exports.
# Everything it starts ends with it, also when a journey fails or the run is stopped
# (SIGTERM, SIGINT, SIGHUP); VELUMOR_JOURNEY_PIDS names a file that gets the pids of the
# display server and of the session's process group, for checking that afterwards.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

for tool in Xvfb openbox trayer dbus-run-session /usr/libexec/at-spi-bus-launcher; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed (Debian: xvfb openbox trayer dbus at-spi2-core)"
        exit 77
    fi
done
if ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
    echo "SKIP: python3-pyatspi is not installed"
    exit 77
fi

work=$(mktemp -d)
xvfb=
session=
# Whether a process group has a member that is not a zombie.
group_alive() {
    ps -e -o pgid=,stat= | awk -v g="$1" '$1 == g && $2 !~ /^Z/ { found = 1 } END { exit !found }'
}
# Ends a process group: TERM, a moment to go, then KILL.
end_group() {
    local group=$1 i
    kill -TERM -- "-$group" 2>/dev/null || return 0
    for ((i = 0; i < 50; i++)); do
        group_alive "$group" || return 0
        sleep 0.1
    done
    kill -KILL -- "-$group" 2>/dev/null || true
}
cleanup() {
    local status=$?
    trap - EXIT INT TERM HUP
    # The session first (the program, the desktop, the bus), then the display they use.
    [ -n "$session" ] && end_group "$session"
    if [ -n "$xvfb" ]; then
        kill -TERM "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$work/runtime}
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

if [ -n "${VELUMOR_JOURNEY_DISPLAY:-}" ]; then
    export DISPLAY=$VELUMOR_JOURNEY_DISPLAY
else
    # A free display number, told by the server itself.
    mkfifo "$work/display"
    Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    xvfb=$!
    read -r -t 20 number <"$work/display" || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
    export DISPLAY=:$number
fi
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
# Not exec: the trap above must outlive the session. Its own process group, so that what
# the journeys start (copies of the program, the desktop, the bus) ends with it.
setsid dbus-run-session -- /usr/bin/python3 "$here/journeys.py" "$@" &
session=$!
[ -n "${VELUMOR_JOURNEY_PIDS:-}" ] && echo "${xvfb:-} $session" >"$VELUMOR_JOURNEY_PIDS"
# wait returns early on a trapped signal, so a stop is handled at once.
wait "$session"
