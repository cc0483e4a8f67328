# Sourced by guest-checks.sh (check, load, nobody, $P, $V, fail): the hidrelay backend on
# USB HID relay boards made through uhid by hidrelay-board.py, which hid-generic turns
# into hidraw nodes that hidapi opens like boards on a USB port.
HB=$(dirname "${BASH_SOURCE[0]}")/hidrelay-board.py
H=/tmp/hidrelay
mkdir -p $H
for m in hid uhid hid_generic; do [ -d /sys/module/$m ] || load $m; done

# plug NAME RELAYS SERIAL: starts a board, sets NAME_DEV to its node and NAME_PID.
plug() {
    rm -f $H/$1.ready
    python3 -S "$HB" --relays "$2" --serial "$3" --log $H/$1.log --ready $H/$1.ready &
    eval "$1_PID=$!"
    for _ in $(seq 200); do [ -s $H/$1.ready ] && break; sleep 0.05; done
    eval "$1_DEV=$(cat $H/$1.ready 2>/dev/null)"
}
unplug() { local pid; eval "pid=\$$1_PID"; kill "$pid"; wait "$pid" 2>/dev/null; }
# The switches a board recorded since a mark (its log's line count), without times.
mark() { wc -l <$H/$1.log; }
since() { tail -n +$(($2 + 1)) $H/$1.log | cut -d' ' -f2- | grep -v '^plugged' | paste -sd, -; }
count() { grep -c -- "$1" "$2"; }

check "hidrelay without a board: exit 2 naming it" 2 "=" \
    "~velumor-port: No USB relay board found (USB id 16c0:05df, product \"USBRelay1\" to \"USBRelay8\")." \
    $P --port-backend hidrelay read 0x378
check "doctor, a named board missing" 0 \
    "~problem: Your options name the USB relay board \"RLY02\", and no USB relay board (USB id 16c0:05df, \"USBRelayN\") is plugged in." "" \
    $P --hidrelay-board RLY02 doctor

plug A 2 RLY02
check "board A has a hidraw node" 0 "~/dev/hidraw" "" echo "$A_DEV"
check "backend names the board" 0 \
    "=hidrelay: USB relay board USBRelay2 RLY02 at $A_DEV, relays 1..2 as D0..D1 of 378h" "" \
    $P --port-backend hidrelay backend
m=$(mark A)
check "hidrelay write 378h 1"    0 "="    "" $P --port-backend hidrelay write 0x378 1
check "the board switched relay 1" 0 "=on 1 state=01" "" since A $m
check "hidrelay reads it back"   0 "=1"   "" $P --port-backend hidrelay read 0x378
check "status: no input active"  0 "=127" "" $P --port-backend hidrelay read 0x379
check "pins: all open"           0 "~pin 11 open" "" \
    $P --port-backend hidrelay --settings $H/pins.ini pins
check "no port at 278h"          0 "=255" "" $P --port-backend hidrelay read 0x278
m=$(mark A)
check "write 2: one relay off, one on" 0 "=" "" $P --port-backend hidrelay write 0x378 2
check "the board: off 1, on 2"   0 "=off 1 state=00,on 2 state=02" "" since A $m
check "read back 2"              0 "=2"   "" $P --port-backend hidrelay read 0x378
check "D2..D7 on a 2-relay board: said" 0 "=" \
    "~velumor-port: The USB relay board USBRelay2 RLY02 at $A_DEV has 2 relays (D0..D1): writes to D2..D7 are ignored." \
    $P --port-backend hidrelay write 0x378 0xFD
check "only relay 1 followed"    0 "=1"   "" $P --port-backend hidrelay read 0x378
# A script writing D2..D7 three times: said once.
printf 'DEC 252P\r\nDEC 253P\r\nDEC 255P\r\n' >$H/extra.kmp
$V --headless --client --port-backend hidrelay --settings $H/extra.ini $H/extra.kmp \
    >$H/extra.out 2>&1
check "a script's writes to D2..D7: said once" 0 "=1" "" \
    count "writes to D2..D7 are ignored" $H/extra.out
check "the script's last write"  0 "=3"   "" $P --port-backend hidrelay read 0x378

plug B 8 RLY08
check "two boards, none named: exit 2 listing both" 2 "=" \
    "~Several USB relay boards are plugged in" $P --port-backend hidrelay backend
check "board B by serial"        0 "="    "" $P --port-backend hidrelay --hidrelay-board RLY08 write 0x378 0x81
check "board B reads 129"        0 "=129" "" $P --port-backend hidrelay --hidrelay-board RLY08 read 0x378
check "board A kept 3"           0 "=3"   "" $P --port-backend hidrelay --hidrelay-board RLY02 read 0x378
check "board B by path"          0 "=129" "" $P --port-backend hidrelay --hidrelay-board "$B_DEV" read 0x378
check "board B by VELUMOR_HIDRELAY_BOARD" 0 "=129" "" \
    env VELUMOR_HIDRELAY_BOARD=RLY08 $P --port-backend hidrelay read 0x378
check "a serial no board has: exit 2" 2 "=" \
    "~No USB relay board with serial or path \"NOSUCH\". Plugged in: " \
    $P --port-backend hidrelay --hidrelay-board NOSUCH read 0x378
printf '[Settings]\nHidRelayBoard=RLY08\n' >$H/named.ini
check "auto with a board in the settings" 0 "~hidrelay: USB relay board USBRelay8 RLY08" "" \
    $P --settings $H/named.ini --sim-state $H/sim backend
check "auto without one: the parallel port" 0 "~ppdev: parallel port" "" \
    $P --settings $H/none.ini --sim-state $H/sim backend
check "doctor lists board A" 0 \
    "~ok: USB relay board USBRelay2 (2 relays) at $A_DEV (root:root 0600), serial RLY02: usable" "" \
    $P doctor
check "doctor lists board B" 0 \
    "~ok: USB relay board USBRelay8 (8 relays) at $B_DEV (root:root 0600), serial RLY08: usable" "" \
    $P doctor
check "doctor, a user without access" 1 \
    "~problem: USB relay board USBRelay2 (2 relays) at $A_DEV (root:root 0600): you may not open it (Permission denied), so its serial is unknown. To use it without root, install the udev rule" \
    "" nobody $P doctor
check "a user without access: exit 2 and the fix" 2 "=" \
    "~Cannot open the USB relay board $A_DEV (Permission denied; root:root 0600). To use it without root, install the udev rule" \
    nobody $P --port-backend hidrelay --hidrelay-board "$A_DEV" read 0x378
# As the udev rule makes it: group plugdev (here a group nobody is in: nogroup).
chgrp nogroup "$A_DEV" && chmod 0660 "$A_DEV"
check "with the rule's access: a user drives it" 0 "=3" "" \
    setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all \
    env XDG_RUNTIME_DIR=/tmp/run-nobody $P --port-backend hidrelay --hidrelay-board RLY02 read 0x378

# A headless script, timed by the board's own record: each SLEEP between two switches.
printf 'DEC 0P\r\nDEC 1P\r\nSLEEP 100MS\r\nDEC 3P\r\nSLEEP 1S\r\nDEC 2P\r\nSLEEP 1\r\nDEC 0P\r\n' >$H/timed.kmp
m=$(mark A)
check "headless script on the relay board" 0 "*" "*" \
    $V --headless --client --port-backend hidrelay --hidrelay-board RLY02 --settings $H/timed.ini $H/timed.kmp
check "the board's switches, in order" 0 \
    "=all-off state=00,on 1 state=01,on 2 state=03,off 1 state=02,off 2 state=00" "" since A $m
# timed FROM TO: the seconds between the board's records of two switches, 1 s +0/+10 %.
timed() {
    tail -n +$((m + 1)) $H/A.log | awk -v a="$1" -v b="$2" '
        $0 ~ a { ta = $1 } $0 ~ b { tb = $1 }
        END { ms = (tb - ta) * 1000; printf "%.1f ms\n", ms; exit !(ta && tb && ms >= 1000 && ms <= 1100) }'
}
check "SLEEP 1S, timed by the board" 0 "*" "" timed " on 2 " " off 1 "
check "SLEEP 1, timed by the board"  0 "*" "" timed " off 1 " " off 2 "
echo "     board A timing: SLEEP 1S $(timed ' on 2 ' ' off 1 '), SLEEP 1 $(timed ' off 1 ' ' off 2 ')"

# A remote client drives the board through a server in the guest (loopback, port 6921):
# it logs in (no password stored), sends a value, asks for the status, closes.
ip link set lo up 2>/dev/null || $BB ip link set lo up # the guest has no network set up
$V --headless --server --tcp-port 6921 --port-backend hidrelay --hidrelay-board RLY08 \
    --settings $H/server.ini >$H/server.out 2>&1 &
server=$!
for _ in $(seq 150); do cat /proc/net/tcp /proc/net/tcp6 | grep -q ':1B09 0.*:0000 0A' && break; sleep 0.1; done
CLIENT_PY='
import re, socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=30)
def until(pattern):
    got = ""
    while not re.search(pattern, got):
        chunk = s.recv(4096)
        if not chunk:
            break
        got += chunk.decode("latin-1")
    return got
s.sendall(b"Check Password")
until("Connected --")
time.sleep(0.1)
s.sendall(sys.argv[2].encode())
time.sleep(0.3)
s.sendall(b"Check server status")
print(" ".join(until(r"\d+ +\d+\s*$").split()[-2:]))
time.sleep(0.1)
s.sendall(b"Close")
'
check "a remote client sets 66 through the server" 0 "=66 127" "" \
    timeout 60 python3 -S -c "$CLIENT_PY" 6921 66
check "board B switched by the server" 0 "=66" "" \
    $P --port-backend hidrelay --hidrelay-board RLY08 read 0x378
kill $server; wait $server 2>/dev/null

unplug A
unplug B
check "unplugged: exit 2 naming what is missing" 2 "=" "~No USB relay board found" \
    $P --port-backend hidrelay --hidrelay-board RLY02 read 0x378
