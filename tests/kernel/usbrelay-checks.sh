# Sourced by guest-checks.sh after gpio-checks.sh (its check, $P, $V, $BB, nobody; the
# gadget modules and dummy_hcd with three controllers are loaded there): the ftdi and
# serialrelay backends on real USB stacks. An FT245R is posed by a FunctionFS gadget
# answered by ft245r-responder.py, and the host's ftdi_sio and libftdi meet it as a chip;
# a serial relay module is posed by an ACM gadget whose tty serialrelay-responder.py reads,
# and the host opens it as /dev/ttyACM0 (cdc_acm). Both responders record every change
# with its time, from which a headless script's waits are checked.
U=/tmp/usbrelay
mkdir -p $U
grep -q " /sys/kernel/config " /proc/mounts || mount -t configfs none /sys/kernel/config
udc() { ls /sys/class/udc | sed -n "$1p"; }

# ---- the FT245R
ftdi=/sys/kernel/config/usb_gadget/ft245r
mkdir -p $ftdi/strings/0x409 $ftdi/configs/c.1/strings/0x409 $ftdi/functions/ffs.ftdi
echo 0x0403 >$ftdi/idVendor
echo 0x6001 >$ftdi/idProduct
echo 0x0600 >$ftdi/bcdDevice
echo FTDI >$ftdi/strings/0x409/manufacturer
echo "FT245R USB FIFO" >$ftdi/strings/0x409/product
echo VLM245R1 >$ftdi/strings/0x409/serialnumber
ln -s $ftdi/functions/ffs.ftdi $ftdi/configs/c.1/
mkdir -p /dev/ffs-ftdi
mount -t functionfs ftdi /dev/ffs-ftdi
echo ff >$U/wired
: >$U/ftdi.record
python3 -S "$(dirname "$0")/ft245r-responder.py" /dev/ffs-ftdi $U/wired $U/ftdi.record 2>$U/ftdi.err &
ftdi_responder=$!
for _ in $(seq 50); do [ -e /dev/ffs-ftdi/ep2 ] && break; sleep 0.1; done
udc 2 >$ftdi/UDC
for _ in $(seq 100); do [ -e /dev/ttyUSB0 ] && break; sleep 0.1; done
F="$P --ftdi-board VLM245R1"
# The pins and mask the responder last recorded ("05 ff").
ftdi_now() { tail -1 $U/ftdi.record | cut -d' ' -f2-; }
check "ftdi: the kernel's ftdi_sio made /dev/ttyUSB0 of the gadget" 0 "=/dev/ttyUSB0" "" ls /dev/ttyUSB0
busp=$(basename "$(dirname "$(grep -l '^VLM245R1$' /sys/bus/usb/devices/*/serial)")")
check "ftdi: the doctor lists the board with its driver" 0 \
    "~ok: FTDI board FT245R USB FIFO VLM245R1 at $busp (/dev/bus/usb/" "" sh -c "$F doctor; true"
check "ftdi: the doctor names ftdi_sio's tty" 0 "~driven by the kernel's ftdi_sio as /dev/ttyUSB0" "" \
    sh -c "$F doctor; true"
check "ftdi: auto takes the named board" 0 \
    "=ftdi: FTDI board FT245R USB FIFO VLM245R1 at $busp in bit-bang mode, pins 0,1,2,3,4,5,6,7/-,-,-,-,- (D0..D7/pins 10, 11, 12, 13, 15)" \
    "" $F backend
check "ftdi: write D0 and D2"          0 "=" "" $F write 0x378 5
check "ftdi: the chip's pins"          0 "=05 ff" "" ftdi_now
check "ftdi: a new process reads the pins back" 0 "=5" "" $F read 0x378
for _ in $(seq 50); do [ -e /dev/ttyUSB0 ] && break; sleep 0.1; done
check "ftdi: ftdi_sio is back once velumor lets go" 0 "=/dev/ttyUSB0" "" ls /dev/ttyUSB0
check "ftdi: by bus path" 0 "=5" "" $P --ftdi-board $busp read 0x378
check "ftdi: by description, as the only board" 0 "=5" "" $P --port-backend ftdi --ftdi-board "FT245R USB FIFO" read 0x378
printf '[Settings]\nFtdiBoard=VLM245R1\n' >$U/ftdi.ini
check "ftdi: the setting names the board" 0 "~ftdi: FTDI board FT245R USB FIFO VLM245R1" "" \
    $P --settings $U/ftdi.ini backend
# Four relays and two inputs: pin 4 active-low, pin 5 active-high.
echo ef >$U/wired # pin 4 low: pin 10 grounded; pin 5 high: pin 11 grounded
# Status: all open is 127; pin 10 grounded clears bit 6, pin 11 (inverted) sets bit 7.
check "ftdi: inputs through the pin map" 0 "=191" "" \
    $F --ftdi-pins '0,1,2,3/!4,5' read 0x379
echo ff >$U/wired
check "ftdi: outputs through the pin map" 0 "=" "" $F --ftdi-pins '0,1,2,3/!4,5' write 0x378 3
check "ftdi: only the output pins driven" 0 "=03 0f" "" ftdi_now

# ---- refusals
check "ftdi: no such board" 2 "=" \
    "~velumor-port: No FTDI board with serial, description or bus path \"NOSUCH\". Plugged in: FT245R USB FIFO VLM245R1 at $busp." \
    $P --ftdi-board NOSUCH backend
check "ftdi: pin beyond the chip" 2 "=" "~Bad FTDI pin map \"0,8/\"" $F --ftdi-pins 0,8/ backend
check "ftdi: no permission, as a user" 2 "=" "~You may not open the FTDI board FT245R USB FIFO VLM245R1" \
    nobody $F backend
check "ftdi: the message gives the udev rule" 2 "=" "~60-velumor-ftdi.rules" nobody $F backend
check "ftdi: the doctor as a user gives the rule" 0 "~you may not open it. To use it without root" "" \
    nobody sh -c "$F doctor; true"
sleep 300 </dev/ttyUSB0 &
holder=$!
for _ in $(seq 50); do ls -l /proc/$holder/fd 2>/dev/null | grep -q ttyUSB0 && break; sleep 0.1; done
check "ftdi: a program on ftdi_sio's tty is named" 2 "=" \
    "~is in use by sleep (pid $holder) through /dev/ttyUSB0 (the kernel's ftdi_sio)." $F write 0x378 1
check "ftdi: the doctor names that holder" 0 "~in use by sleep (pid $holder) through /dev/ttyUSB0" "" \
    sh -c "$F doctor; true"
kill $holder
wait $holder 2>/dev/null

# ---- a headless script, timed by the responder's record (D0's changes are the marks)
printf 'DEC 1P\r\nSLEEP 100MS\r\nDEC 0P\r\nSLEEP 1S\r\nDEC 1P\r\nSLEEP 1\r\nDEC 2P\r\n' >$U/timed.kmp
before=$(wc -l <$U/ftdi.record)
check "ftdi: headless script" 0 "*" "*" \
    $V --headless --client --ftdi-board VLM245R1 --settings $U/ftdi-timed.ini \
    --port-log $U/ftdi.trace $U/timed.kmp
# The program's own trace: each wait counted whole from the write before it, never early.
check "ftdi: the trace's waits are never short" 0 "=ok" "" awk '
    $2 == "out" && $3 == "0x378" { t[n++] = $1 }
    END { ok = n >= 3 && t[n-2] - t[n-3] >= 1000000 && t[n-1] - t[n-2] >= 1000000
          print (ok ? "ok" : "short: " (t[n-2] - t[n-3]) " " (t[n-1] - t[n-2]) " us") }' $U/ftdi.trace
check "ftdi: data after the script" 0 "=2" "" $F read 0x378
# The rows where D0 changed, in order.
tail -n +$((before + 1)) $U/ftdi.record | awk '{ d0 = index("13579bdf", substr($2, 2, 1)) > 0 }
    NR == 1 || d0 != last { print $1, d0 } { last = d0 }' | tail -3 >$U/ftdi.marks
check "ftdi: the record has the script's D0 changes" 0 "=0,1,0" "" sh -c "cut -d' ' -f2 $U/ftdi.marks | paste -sd,"
# The responder stamps a change when its Python loop reads the transfer, after the bus carried
# it and not always equally late (up to ~20 ms in the emulated PC under load): a gap may read
# short although the program counted the whole wait from its previous write, which its own
# trace shows (checked above).
usb_timed() { # NAME MARKS FROM_ROW TO_ROW WANT_MS
    check "$1, timed by the responder" 0 "~ok" "" awk -v a="$3" -v b="$4" -v want="$5" '
        NR == a { t0 = $1 } NR == b { t1 = $1 }
        END { ms = (t1 - t0) * 1000; ok = (ms >= want - 25 && ms <= want * 1.1)
              printf "%s %.1f ms (want %d..%d)\n", (ok ? "ok" : "FAIL"), ms, want - 25, want * 1.1 }' "$2"
}
usb_timed "ftdi: SLEEP 1S" $U/ftdi.marks 1 2 1000
usb_timed "ftdi: SLEEP 1" $U/ftdi.marks 2 3 1000
echo "ftdi: the script's marks: $(paste -sd' ' $U/ftdi.marks)"

# ---- the power-on byte is the first write
printf 'SLEEP 10MS\r\n' >$U/short.kmp
check "ftdi: headless run with a power-on byte" 0 "*" "*" \
    $V --headless --client --ftdi-board VLM245R1 --power-on-output 66 --settings $U/ftdi-on.ini $U/short.kmp
check "ftdi: the power-on byte reached the pins" 0 "=42 ff" "" ftdi_now

# ---- the program dies: its watchdog opens the board once it is free and writes the safe byte
printf 'DEC 2P\r\nSLEEP 120\r\n' >$U/dies.kmp
$F write 0x378 0
$V --headless --client --ftdi-board VLM245R1 --safe-output 129 --settings $U/ftdi-dies.ini \
    $U/dies.kmp >$U/ftdi-dies.out 2>&1 &
dies=$!
for _ in $(seq 100); do [ "$(ftdi_now)" = "02 ff" ] && pgrep -P $dies >/dev/null && break; sleep 0.1; done
check "ftdi: the script's byte before the kill" 0 "=02 ff" "" ftdi_now
check "ftdi: a second program is refused with the holder" 2 "=" "~is in use by velumor (pid $dies)" \
    $F write 0x378 1
kill -KILL $dies
wait $dies 2>/dev/null
for _ in $(seq 100); do [ "$(ftdi_now)" = "81 ff" ] && break; sleep 0.1; done
check "ftdi: SIGKILL: the watchdog wrote the safe byte" 0 "=81 ff" "" ftdi_now

# ---- a remote client drives the board through a server on this machine (loopback)
ip link set lo up 2>/dev/null || $BB ip link set lo up
relay_remote() { # TCP_PORT REQUEST... -> each reply on a line
    python3 -S - "$@" <<'PY'
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
for request in ["Check Password"] + sys.argv[2:]:
    s.sendall(request.encode())
    time.sleep(0.3)
    if request[0].isalpha():
        print(" ".join(s.recv(4096).decode().split()))
s.sendall(b"Close")
PY
}
serve() { # TCP_PORT LOG OPTIONS... (sets $server)
    local port=$1 log=$2
    shift 2
    $V --headless --server "$@" --tcp-port $port --listen 127.0.0.1 2>$log &
    server=$!
    for _ in $(seq 100); do grep -q "Listening on port TCP $port" $log && break; sleep 0.1; done
}
serve 6932 $U/ftdi-server.err --ftdi-board VLM245R1 --settings $U/ftdi-server.ini
check "ftdi: a remote client sets the outputs and reads them" 0 "~6 127" "" \
    relay_remote 6932 6 "Check server status"
check "ftdi: the server drove the pins" 0 "=06 ff" "" ftdi_now
kill $server
wait $server 2>/dev/null

# ---- the serial relay module on an ACM gadget
acm=/sys/kernel/config/usb_gadget/relaymodule
mkdir -p $acm/strings/0x409 $acm/configs/c.1 $acm/functions/acm.usb0
echo 0x1d6b >$acm/idVendor
echo 0x0104 >$acm/idProduct
echo "Serial relay module" >$acm/strings/0x409/product
ln -s $acm/functions/acm.usb0 $acm/configs/c.1/
udc 3 >$acm/UDC
gs=/dev/ttyGS$(cat $acm/functions/acm.usb0/port_num)
for _ in $(seq 100); do [ -e /dev/ttyACM0 ] && [ -e $gs ] && break; sleep 0.1; done
: >$U/serial.record
python3 -S "$(dirname "$0")/serialrelay-responder.py" $gs $U/serial.record >$U/serial.ready 2>$U/serial.err &
serial_responder=$!
for _ in $(seq 100); do grep -q ready $U/serial.ready && break; sleep 0.1; done
S="$P --serial-relay /dev/ttyACM0 --serial-relay-channels 4"
serial_now() { tail -1 $U/serial.record | cut -d' ' -f2; }
check "serial: cdc_acm made /dev/ttyACM0 of the gadget" 0 "=/dev/ttyACM0" "" ls /dev/ttyACM0
check "serial: the backend says it is not read back" 0 \
    "=serialrelay: serial relay module at /dev/ttyACM0, channels 1..4 as D0..D3 of 378h (9600 baud; not read back: the outputs show what velumor wrote)" \
    "" $S backend
check "serial: write channels 1 and 3" 0 "=" "" $S write 0x378 5
for _ in $(seq 50); do [ "$(wc -l <$U/serial.record)" -ge 4 ] && break; sleep 0.1; done
check "serial: the module got every channel" 0 "=a00101a2,a00200a2,a00301a4,a00400a4" "" \
    sh -c "cut -d' ' -f3 $U/serial.record | paste -sd,"
check "serial: the module's relays" 0 "=05" "" serial_now
check "serial: a new process cannot read it back" 0 "=0" "" $S read 0x378
check "serial: bits above the channels said once" 0 "=" \
    "~has 4 channels: writes to D4..D7 are ignored" $S write 0x378 0xF5
check "serial: the doctor says it cannot be read back" 0 \
    "~ok: Serial relay module at /dev/ttyACM0 (" "" sh -c "$S doctor; true"
check "serial: the doctor's words" 0 "~It cannot be read back: velumor shows the relays as it wrote them." "" \
    sh -c "$S doctor; true"
printf '[Settings]\nSerialRelay=/dev/ttyACM0\nSerialRelayChannels=4\n' >$U/serial.ini
check "serial: the settings name the module" 0 "~serialrelay: serial relay module at /dev/ttyACM0, channels 1..4" "" \
    $P --settings $U/serial.ini backend
check "serial: no such tty" 2 "=" "~No serial relay module at /dev/ttyACM9: the tty is not there." \
    $P --serial-relay /dev/ttyACM9 backend
check "serial: three channels" 2 "=" "~The serial relay module's channels must be 1, 2, 4 or 8, not \"3\"." \
    $P --serial-relay /dev/ttyACM0 --serial-relay-channels 3 backend
check "serial: no permission, as a user" 2 "=" "~You may not open /dev/ttyACM0" nobody $S backend
check "serial: the doctor as a user says the fix" 0 "~Join the group that owns it" "" \
    nobody sh -c "$S doctor; true"

# ---- a headless script, timed by the module's record (channel 1's frames are the marks)
before=$(wc -l <$U/serial.record)
check "serial: headless script" 0 "*" "*" \
    $V --headless --client --serial-relay /dev/ttyACM0 --serial-relay-channels 4 --settings $U/serial-timed.ini $U/timed.kmp
tail -n +$((before + 1)) $U/serial.record | awk '$3 ~ /^a001/ { print $1, substr($3, 6, 1) }' | tail -3 >$U/serial.marks
check "serial: the record has the script's channel 1 frames" 0 "=0,1,0" "" sh -c "cut -d' ' -f2 $U/serial.marks | paste -sd,"
check "serial: relays after the script" 0 "=02" "" serial_now
usb_timed "serial: SLEEP 1S" $U/serial.marks 1 2 1000
usb_timed "serial: SLEEP 1" $U/serial.marks 2 3 1000
echo "serial: the script's marks: $(paste -sd' ' $U/serial.marks)"

# ---- the program dies: its watchdog opens the tty once it is free and writes the safe byte
check "serial: headless run with a power-on byte" 0 "*" "*" \
    $V --headless --client --serial-relay /dev/ttyACM0 --serial-relay-channels 4 --power-on-output 6 \
    --settings $U/serial-on.ini $U/short.kmp
check "serial: the power-on byte reached the module" 0 "=06" "" serial_now
$S write 0x378 0
$V --headless --client --serial-relay /dev/ttyACM0 --serial-relay-channels 4 --safe-output 9 \
    --settings $U/serial-dies.ini $U/dies.kmp >$U/serial-dies.out 2>&1 &
dies=$!
for _ in $(seq 100); do [ "$(serial_now)" = "02" ] && pgrep -P $dies >/dev/null && break; sleep 0.1; done
check "serial: a second program is refused with the holder" 2 "=" \
    "~The serial relay module at /dev/ttyACM0 is in use by velumor (pid $dies)" $S write 0x378 1
kill -KILL $dies
wait $dies 2>/dev/null
for _ in $(seq 100); do [ "$(serial_now)" = "09" ] && break; sleep 0.1; done
check "serial: SIGKILL: the watchdog wrote the safe byte" 0 "=09" "" serial_now

# ---- a remote client through a headless server; the data register is what was written
serve 6933 $U/serial-server.err --serial-relay /dev/ttyACM0 --serial-relay-channels 4 \
    --settings $U/serial-server.ini
check "serial: a remote client sets the outputs and reads them" 0 "~6 127" "" \
    relay_remote 6933 6 "Check server status"
check "serial: the server drove the module" 0 "=06" "" serial_now
kill $server
wait $server 2>/dev/null

kill $ftdi_responder $serial_responder 2>/dev/null
