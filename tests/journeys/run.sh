#!/usr/bin/env bash
# Journeys through the built program on a real X display: Xvfb at 1366x768, a window
# manager, a tray, and the accessibility bus. Exit 77 (skipped) where a piece is missing.
#   VELUMOR_APP=... VELUMOR_PORT_TOOL=... tests/journeys/run.sh [journey-name ...]
#   ... tests/journeys/run.sh --screenshots docs/images     the README's pictures
# To watch them on your own display: VELUMOR_JOURNEY_DISPLAY=$DISPLAY tests/journeys/run.sh
# sigrok-cli, where installed, reads back the timing file a journey exports.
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
trap 'kill ${xvfb:-} 2>/dev/null || true; rm -rf "$work"' EXIT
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
exec dbus-run-session -- /usr/bin/python3 "$here/journeys.py" "$@"
