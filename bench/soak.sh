#!/usr/bin/env bash
# Soak: a headless server on loopback for SECONDS under a client that logs in, asks for
# the status, sets output values, throws bursts of garbage and leaves, over and over.
# Prints requests served, errors, and the server's peak memory and open descriptors at
# the start and the end; exit code 1 on any error or when descriptors did not come back.
# Unless ATTACK=0, attackers run beside the client (bench/soak.cpp, "attack"): wrong
# passwords from three loopback addresses, a silent peer and a connection flood; the
# server's log then tells how many guesses it checked.
#
#   bench/soak.sh SECONDS
#
# The server is "velumor --headless --server" when the built velumor has that option,
# otherwise the same station run by the soak binary (bench/soak.cpp). Both run at NICE
# (default 10, kind to other work; 0 measures the server as a service runs it); BUILD names
# the build folder (default: build). The server's log stays in $BUILD/soak-server.log.
set -euo pipefail

seconds=${1:?usage: bench/soak.sh SECONDS}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
niceness=${NICE:-10}
nice -n 10 ninja -C "$build" -j2 soak >/dev/null
soak=$build/bench/soak
velumor=$build/src/velumor

tmp=$(mktemp -d)
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    cp "$tmp/server.log" "$build/soak-server.log" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT

password=soak1234
"$soak" setup "$tmp/settings.ini" "$password"
port=$("$soak" free-port)
if [ -x "$velumor" ] && "$velumor" --help 2>/dev/null | grep -q -- '--headless'; then
    echo "server: velumor --headless --server (listens on every address, port $port)"
    nice -n "$niceness" "$velumor" --headless --server --tcp-port "$port" --settings "$tmp/settings.ini" \
        --sim-state "$tmp/sim-port" >"$tmp/server.log" 2>&1 &
else
    echo "server: the soak binary's headless server station (velumor has no --headless here)"
    nice -n "$niceness" "$soak" server "$tmp/settings.ini" "$tmp/sim-port" "$port" >"$tmp/server.log" 2>&1 &
fi
server_pid=$!

status=0
attack_pid=
if [ "${ATTACK:-1}" != 0 ]; then
    # Beside the real client (127.0.0.1): wrong passwords from 127.0.0.2-4, a silent peer
    # from 127.0.0.5, a connection flood from 127.0.0.6.
    # It starts once the client has taken the server's start figures.
    (sleep 8 && exec nice -n "$niceness" "$soak" attack "$port" "$((seconds > 10 ? seconds - 10 : 1))") \
        >"$tmp/attack.log" 2>&1 &
    attack_pid=$!
fi
nice -n "$niceness" "$soak" client "$port" "$server_pid" "$password" "$seconds" || status=$?
if [ -n "$attack_pid" ]; then
    wait "$attack_pid" || true
    echo
    cat "$tmp/attack.log"
    for from in 127.0.0.2 127.0.0.3 127.0.0.4; do
        checks=$(grep -c "login failed from $from " "$tmp/server.log" || true)
        echo "password checks the server made for $from: $checks ($(awk "BEGIN{printf \"%.3f\", $checks/$seconds}")/s)"
    done
    echo "silent peers dropped: $(grep -c 'dropped: no password' "$tmp/server.log" || true)"
    echo "refusals of the real client (127.0.0.1): $(grep -c 'connection from 127.0.0.1 refused' "$tmp/server.log" || true)"
    echo "server log lines: $(wc -l <"$tmp/server.log"); logins accepted from 127.0.0.1: $(grep -c 'login accepted from 127.0.0.1' "$tmp/server.log" || true)"
fi
if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "the server is gone:"
    cat "$tmp/server.log"
    status=1
fi
exit $status
