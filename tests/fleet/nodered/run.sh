#!/usr/bin/env bash
# The README's Node-RED flow on a real Node-RED (pinned, from the npm registry, kept in a
# cache folder), a real mosquitto on loopback and a headless station on the simulated port:
# the flow's inject must switch the station's D0, and an input change must reach its debug
# feed. Only the broker's address in the flow is changed. Exit 77 (skipped) without node,
# npm, mosquitto or the registry.
#   VELUMOR_APP=... VELUMOR_PORT_TOOL=... tests/fleet/nodered/run.sh CACHE_FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
readme=$here/../../../README.md
version=4.1.18 # 5.x needs Node 22; Debian 12 has Node 18
cache=${1:?cache folder}

mosquitto=$(command -v mosquitto || command -v /usr/sbin/mosquitto || true)
for tool in node npm mosquitto_sub; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (Debian: nodejs npm mosquitto-clients)"; exit 77; }
done
[ -n "$mosquitto" ] || { echo "SKIP: mosquitto is not installed"; exit 77; }

if [ "$(node -p "require('$cache/node_modules/node-red/package.json').version" 2>/dev/null)" != "$version" ]; then
    mkdir -p "$cache"
    echo "Installing node-red@$version into $cache"
    if ! timeout 600 npm install --prefix "$cache" --no-audit --no-fund --omit=dev \
        "node-red@$version" >"$cache/npm-install.log" 2>&1; then
        if ! timeout 30 npm ping >/dev/null 2>&1; then
            echo "SKIP: npm cannot reach its registry ($(npm config get registry)) to install node-red@$version"
            exit 77
        fi
        cat "$cache/npm-install.log"
        echo "FAIL: npm install node-red@$version"
        exit 1
    fi
fi
modules=$cache/node_modules

work=$(mktemp -d)
pids=()
cleanup() {
    local status=$? pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    if [ "$status" -ne 0 ]; then
        for log in "$work"/*.log; do echo "--- $log"; tail -n 40 "$log"; done
    fi
    rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
broker_port=$(free_port)
nodered_port=$(free_port)

printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$broker_port" >"$work/mosquitto.conf"
"$mosquitto" -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
pids+=($!)

port=(--port-backend sim --sim-state "$work/sim-state" --settings "$work/settings.ini")
"$VELUMOR_APP" --headless --client "${port[@]}" --mqtt "mqtt://127.0.0.1:$broker_port" \
    --station bench1 >"$work/station.log" 2>&1 &
pids+=($!)
# The station is on the broker once its retained availability says so.
online=
for ((i = 0; i < 60; i++)); do
    if [ "$(mosquitto_sub -h 127.0.0.1 -p "$broker_port" -t velumor/bench1/availability -C 1 -W 2 2>/dev/null)" = online ]; then
        online=1
        break
    fi
    sleep 0.5
done
[ -n "$online" ] || { echo "FAIL: the station did not come online"; exit 1; }

python3 "$here/readme-flow.py" "$readme" 127.0.0.1 "$broker_port" >"$work/flow.json"
node "$here/watch.js" "$modules" "mqtt://127.0.0.1:$broker_port" bench1 "$nodered_port" \
    "$VELUMOR_PORT_TOOL" "${port[@]}" >"$work/watch.log" 2>&1 &
watcher=$!
node "$modules/node-red/red.js" --userDir "$work/node-red" --port "$nodered_port" \
    "$work/flow.json" >"$work/node-red.log" 2>&1 &
pids+=($!)
status=0
wait "$watcher" || status=$?
cat "$work/watch.log"
exit "$status"
