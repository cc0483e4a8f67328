# Sourced by guest-checks.sh (its check, $P, $V, $BB, nobody): the gpio backend on a real
# gpiochip. A USB gadget on dummy_hcd poses as an MCP2221, mcp2221-responder.py answers
# it, and the kernel's hid-mcp2221 driver makes a 4-line gpiochip of it. The responder
# records every line change with its time, so a script's waits are checked from there.
G=/tmp/gpio
mkdir -p $G
# Three emulated controllers: this MCP2221, and the FTDI board and serial module of
# usbrelay-checks.sh.
for m in $(cat /run/guest/modules/gpio); do
    args=
    [ "$m" = dummy_hcd ] && args=num=3
    $BB insmod /run/guest/modules/$m.ko $args || echo "FAIL insmod $m"
done
grep -q " /sys/kernel/config " /proc/mounts || mount -t configfs none /sys/kernel/config
gadget=/sys/kernel/config/usb_gadget/mcp2221
mkdir -p $gadget/strings/0x409 $gadget/configs/c.1 $gadget/functions/hid.usb0
echo 0x04d8 >$gadget/idVendor
echo 0x00dd >$gadget/idProduct
echo "MCP2221 emulation" >$gadget/strings/0x409/product
echo 64 >$gadget/functions/hid.usb0/report_length
# A vendor page with 64-byte input and output reports, no report IDs.
printf '\x06\x00\xff\x09\x01\xa1\x01\x15\x00\x26\x00\xff\x75\x08\x95\x40\x09\x01\x81\x02\x09\x01\x91\x02\xc0' \
    >$gadget/functions/hid.usb0/report_desc
ln -s $gadget/functions/hid.usb0 $gadget/configs/c.1/
echo "1 1 1 1" >$G/inputs
: >$G/record
ls /sys/class/udc | sed -n 1p >$gadget/UDC
python3 -S "$(dirname "$0")/mcp2221-responder.py" /dev/hidg0 $G/inputs $G/record &
responder=$!
for _ in $(seq 100); do gpiodetect 2>/dev/null | grep -q mcp2221 && break; sleep 0.1; done
C=$(gpiodetect | awk '/mcp2221/ {print $1}')
L=mcp2221_gpio
GP="$P --gpio-chip $L"
# What the responder last recorded of each line asked for ("0 out 1,1 in"). gpioget
# would make the lines inputs.
now() { awk -v want=" $* " '{ s[$2] = $2 " " $3 ($4 == "" ? "" : " " $4) }
    END { n = split(substr(want, 2), w, " "); for (i = 1; i <= n; i++) printf "%s%s", (i > 1 ? "," : ""), s[w[i]]; print "" }' $G/record; }
check "gpio: the kernel made a 4-line chip of the gadget" 0 "~$C [$L] (4 lines)" "" gpiodetect

# ---- the backend on the chip, named by its label (so auto takes it)
check "gpio: auto takes the named chip" 0 \
    "=gpio: GPIO chip $C ($L) at /dev/$C, lines 0,1,-,-,-,-,-,-/!2,!3,-,-,- (D0..D7/pins 10, 11, 12, 13, 15)" \
    "" $GP --gpio-lines 0,1/!2,!3 backend
check "gpio: write D0 and D1"          0 "="  "" $GP --gpio-lines 0,1/!2,!3 write 0x378 3
check "gpio: the lines are high"       0 "=0 out 1,1 out 1" "" now 0 1
# What a user may rely on after velumor-port ends: the lines are free again and nothing
# told the chip to change, so this chip (hid-mcp2221 has no release hook) keeps driving
# them; chips whose driver resets a line on release (gpio-sim, pinctrl ones) do not.
check "gpio: velumor-port has let the lines go" 0 "=0" "" sh -c "gpioinfo $C | grep -c '\"velumor'; true"
check "gpio: after velumor-port, the chip still drives the levels" 0 "=0 out 1,1 out 1" "" now 0 1
check "gpio: a new process reads them back" 0 "=3" "" $GP --gpio-lines 0,1/!2,!3 read 0x378
echo "1 1 0 1" >$G/inputs # line 2 low: pin 10 grounded (active-low)
check "gpio: status with pin 10 grounded" 0 "=63" "" $GP --gpio-lines 0,1/!2,!3 read 0x379
check "gpio: pins says pin 10 grounded" 0 "~pin 10 grounded (active)" "" \
    $GP --gpio-lines 0,1/!2,!3 --settings $G/pins.ini pins
check "gpio: pins says pin 11 open" 0 "~pin 11 open" "" \
    $GP --gpio-lines 0,1/!2,!3 --settings $G/pins.ini pins
echo "1 1 1 1" >$G/inputs
M="--gpio-lines 0,1/!2,!3"
check "gpio: other addresses have no port" 0 "=255" "" $GP $M read 0x278
check "gpio: the chip by name"         0 "=3" "" $P --port-backend gpio --gpio-chip $C $M read 0x378
check "gpio: the chip by path"         0 "=3" "" $P --port-backend gpio --gpio-chip /dev/$C $M read 0x378
printf '[Settings]\nGpioChip=%s\nGpioLines=0,1/!2,!3\n' $L >$G/named.ini
check "gpio: the settings name the chip and lines" 0 "~gpio: GPIO chip $C ($L) at /dev/$C, lines 0,1," "" \
    $P --settings $G/named.ini backend
check "gpio: auto without a named chip stays as it was" 0 "~ppdev: parallel port" "" \
    $P --settings $G/pins.ini backend

# ---- the default map on 4 lines: D4..D7 and the inputs are missing, said once
printf 'DEC 255P\r\nDEC 0P\r\nDEC 15P\r\nSLEEP 50MS\r\nDEC 5P\r\n' >$G/missing.kmp
check "gpio: missing lines said once in a script" 0 "=1" "" sh -c \
    "$V --headless --client --gpio-chip $L --settings $G/missing.ini $G/missing.kmp 2>&1 | grep -c 'has 4 lines, so these pins have none: D4 (line 4), D5 (line 5), D6 (line 6), D7 (line 7), pin 10 (line 8)'"
check "gpio: what the script left" 0 "=5" "*" $GP read 0x378
check "gpio: velumor-port says it too" 0 "=" \
    "~has 4 lines, so these pins have none: D4 (line 4)" $GP write 0x378 255
check "gpio: missing data bits read 0" 0 "=15" "*" $GP read 0x378

# ---- a line another program holds
gpioset --mode=signal $C 1=1 &
holder=$!
for _ in $(seq 50); do gpioinfo $C | grep -q '"gpioset"' && break; sleep 0.1; done
check "gpio: a line held by gpioset is named" 2 "=" \
    "~velumor-port: Line 1 of the GPIO chip $C ($L) is in use by \"gpioset\"." \
    $GP --gpio-lines 0,1/!2,!3 write 0x378 1
check "gpio: the doctor names the holder" 0 "~ok: GPIO chip $C ($L, /dev/$C), 4 lines, the gpio backend's chip:" \
    "" sh -c "$GP doctor; true"
check "gpio: the doctor lists the lines and consumers" 0 "~1 output used by \"gpioset\"" \
    "" sh -c "$GP doctor; true"
kill $holder
wait $holder 2>/dev/null

# ---- without the chip, or without the right to it
check "gpio: no such chip" 2 "=" "~velumor-port: No GPIO chip \"nosuchchip\". Give its name, path or label" \
    $P --gpio-chip nosuchchip backend
check "gpio: no permission, as a user" 2 "=" "~You may not open /dev/$C. Join the group that owns it" \
    nobody $P --port-backend gpio --gpio-chip $C backend
check "gpio: doctor as a user says the fix" 0 "~sudo usermod -aG gpio nobody" "" \
    nobody sh -c "$P --gpio-chip $C doctor; true"
check "gpio: bad line map" 2 "=" "~Bad GPIO line map \"0,x\"" $GP --gpio-lines 0,x backend

# ---- a headless script, timed by the responder's record
# D0 changes first in each write: its changes are the marks. The first lines run each
# code path once, so the timed waits do not pay for loading it.
printf 'DEC 1P\r\nSLEEP 100MS\r\nDEC 0P\r\nSLEEP 1S\r\nDEC 1P\r\nSLEEP 1\r\nDEC 2P\r\n' >$G/timed.kmp
before=$(wc -l <$G/record)
check "gpio: headless script" 0 "*" "*" \
    $V --headless --client --gpio-chip $L --gpio-lines 0,1/ --settings $G/timed.ini $G/timed.kmp
check "gpio: data after the script" 0 "=2" "" $GP --gpio-lines 0,1/ read 0x378
tail -n +$((before + 1)) $G/record | awk '$2 == 0' | tail -3 >$G/marks
check "gpio: the record has the script's D0 changes" 0 "=0 out 0,0 out 1,0 out 0" "" \
    sh -c "cut -d' ' -f2- $G/marks | paste -sd,"
gpio_timed() { # NAME FROM_ROW TO_ROW WANT_MS
    check "gpio: $1, timed by the responder" 0 "~ok" "" awk -v a="$2" -v b="$3" -v want="$4" '
        NR == a { t0 = $1 } NR == b { t1 = $1 }
        END { ms = (t1 - t0) * 1000; ok = (ms >= want && ms <= want * 1.1)
              printf "%s %.1f ms (want %d..%d)\n", (ok ? "ok" : "FAIL"), ms, want, want * 1.1 }' $G/marks
}
gpio_timed "SLEEP 1S" 1 2 1000
gpio_timed "SLEEP 1" 2 3 1000
echo "gpio: the script's marks: $(paste -sd' ' $G/marks)"

# ---- the program dies: its output watchdog takes the lines once the kernel lets them go
printf 'DEC 2P\r\nSLEEP 120\r\n' >$G/dies.kmp
$V --headless --client --gpio-chip $L --gpio-lines 0,1/ --safe-output 1 --settings $G/dies.ini \
    $G/dies.kmp >$G/dies.out 2>&1 &
dies=$!
for _ in $(seq 100); do [ "$(now 0 1)" = "0 out 0,1 out 1" ] && break; sleep 0.1; done
check "gpio: the script's byte before the kill" 0 "=0 out 0,1 out 1" "" now 0 1
check "gpio: the program holds the lines" 0 "~0 output used by \"velumor\"" "" \
    sh -c "$GP doctor; true"
kill -KILL $dies
wait $dies 2>/dev/null
for _ in $(seq 100); do [ "$(now 0 1)" = "0 out 1,1 out 0" ] && break; sleep 0.1; done
check "gpio: SIGKILL: the watchdog wrote the safe byte" 0 "=0 out 1,1 out 0" "" now 0 1
# The safe byte does not rest on the chip keeping a released line: the watchdog keeps them.
for _ in $(seq 50); do gpioinfo $C | grep -q '"velumor-safe:' && break; sleep 0.1; done
check "gpio: the watchdog holds the lines at the safe byte" 0 "~\"velumor-safe:" "" sh -c "gpioinfo $C; true"
check "gpio: the watchdog said it holds them" 0 "~holds the GPIO lines at the safe byte 1" "" cat $G/dies.out
holder=$(gpioinfo $C | sed -n 's/.*"velumor-safe:\([0-9]*\)".*/\1/p' | head -1)
sleep 1 # not a wait for something: a stretch in which nothing may change
check "gpio: the safe byte still holds a second later" 0 "=0 out 1,1 out 0" "" now 0 1

# ---- a clean end with a safe byte: the program writes it, its watchdog then keeps the lines
printf 'DEC 2P\r\n' >$G/ends.kmp
check "gpio: a script that ends, with a safe byte" 0 "*" "*" \
    $V --headless --client --gpio-chip $L --gpio-lines 0,1/ --safe-output 1 --settings $G/ends.ini $G/ends.kmp
for _ in $(seq 50); do gpioinfo $C | grep -q '"velumor-safe:' && break; sleep 0.1; done
check "gpio: after a clean end its watchdog holds the lines" 0 "~\"velumor-safe:" "" sh -c "gpioinfo $C; true"
check "gpio: clean end: the safe byte" 0 "=0 out 1,1 out 0" "" now 0 1
holder=$(gpioinfo $C | sed -n 's/.*"velumor-safe:\([0-9]*\)".*/\1/p' | head -1)

# ---- a remote client drives the chip through a server in this machine (loopback)
ip link set lo up 2>/dev/null || $BB ip link set lo up
$V --headless --server --gpio-chip $L --gpio-lines 0,1/!2,!3 --tcp-port 6931 --listen 127.0.0.1 \
    --settings $G/server.ini 2>$G/server.err &
server=$!
for _ in $(seq 100); do grep -q "Listening on port TCP 6931" $G/server.err && break; sleep 0.1; done
remote() { # REQUEST... -> each reply on a line
    python3 -S - "$@" <<'PY'
import socket, sys, time
s = socket.create_connection(("127.0.0.1", 6931), timeout=10)
for request in ["Check Password"] + sys.argv[1:]:
    s.sendall(request.encode())
    time.sleep(0.3)
    if request[0].isalpha():
        print(" ".join(s.recv(4096).decode().split()))
s.sendall(b"Close")
PY
}
echo "1 1 1 0" >$G/inputs # line 3 low: pin 11 grounded
check "gpio: a remote client sets the outputs, reads data and status" 0 "~2 255" "" \
    remote 2 "Check server status"
check "gpio: the server drove the lines" 0 "=0 out 0,1 out 1" "" now 0 1
check "gpio: the server took the lines from the holding watchdog, which ended" 0 "=gone" "" \
    sh -c "[ -n '$holder' ] && ! grep -qs '^State:[[:space:]]*[RSDT]' /proc/$holder/status && echo gone"
echo "1 1 1 1" >$G/inputs
kill $server
wait $server 2>/dev/null
check "gpio: after the server ends, the chip still drives the levels" 0 "=0 out 0,1 out 1" "" now 0 1

kill $responder 2>/dev/null
