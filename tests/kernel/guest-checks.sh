#!/bin/bash
# Inside the emulated PC, as root, under the real kernel (run by run.sh): a table of checks
# of the ppdev, direct and auto backends, permissions, the printer driver and the port
# doctor, as the kernel's parallel port drivers are loaded step by step. Two emulated
# ports: the kernel names 278h parport0 and 378h parport1.
# Prints "ok   NAME" or "FAIL NAME: why" per check; exit 1 when any failed.
B=${1:?usage: guest-checks.sh BUILD_DIR}
P=$B/tools/velumor-port
V=$B/src/velumor
BB=/run/guest/busybox
fail=0
cd /tmp || exit 1
mkdir -p -m 0700 /tmp/run-nobody && chown nobody:nogroup /tmp/run-nobody

load() { for m in "$@"; do $BB insmod /run/guest/modules/$m.ko || echo "FAIL insmod $m"; done; }
# A normal user: nobody, in group lp or not.
nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all \
    env XDG_RUNTIME_DIR=/tmp/run-nobody "$@"; }
nobody_lp() { setpriv --reuid=nobody --regid=nogroup --groups=lp --inh-caps=-all \
    env XDG_RUNTIME_DIR=/tmp/run-nobody "$@"; }
# The first line of what a command prints, with its exit code.
first() { local out rc; out=$("$@"); rc=$?; printf '%s\n' "${out%%$'\n'*}"; return $rc; }

# check NAME RC OUT ERR COMMAND...
#   OUT: "=TEXT" stdout is TEXT; "~PART" a line of stdout holds PART; "*" anything
#   ERR: "" stderr is empty; "~PART" stderr holds PART; "*" anything
check() {
    local name=$1 rc=$2 want=$3 err=$4 why=
    shift 4
    local out errs got t
    t=$(cut -d' ' -f1 /proc/uptime)
    out=$("$@" 2>/tmp/check.err)
    got=$?
    errs=$(cat /tmp/check.err)
    [ "$got" = "$rc" ] || why+=" exit $got, want $rc;"
    case $want in
    =*) [ "$out" = "${want#=}" ] || why+=" stdout '$out', want '${want#=}';" ;;
    \~*) grep -qF -- "${want#\~}" <<<"$out" || why+=" no line with '${want#\~}' in: $out;" ;;
    esac
    case $err in
    "") [ -z "$errs" ] || why+=" stderr '$errs';" ;;
    \~*) grep -qF -- "${err#\~}" <<<"$errs" || why+=" stderr '$errs', want '${err#\~}';" ;;
    esac
    local took
    took=$(awk -v a="$t" -v b="$(cut -d' ' -f1 /proc/uptime)" 'BEGIN { printf "%.2f", b - a }')
    if [ -z "$why" ]; then echo "ok   $name ($took s)"; else echo "FAIL $name ($took s):$why"; fail=1; fi
}

# ---- no parallel port driver loaded
check "doctor, no modules: names parport_pc" 1 \
    "~problem: The kernel's parallel port driver parport_pc is not loaded" "" $P doctor
check "doctor, no modules: verdict first" 1 \
    "~problem: No real parallel port is usable: velumor would run on the simulated port." "" \
    first $P doctor
check "auto without a device: the simulated port" 0 "~sim: simulated port" "" \
    $P --sim-state /tmp/sim-a backend
check "ppdev named without a device" 2 "=" \
    "~velumor-port: No parallel port device (/dev/parportN) found." $P --port-backend ppdev backend

# ---- parport and parport_pc: the kernel knows the ports, no /dev/parportN yet
load parport parport_pc
check "kernel names 278h parport0" 0 "=632	0" "" cat /proc/sys/dev/parport/parport0/base-addr
check "kernel names 378h parport1" 0 "=888	0" "" cat /proc/sys/dev/parport/parport1/base-addr
check "doctor, no ppdev" 1 \
    "~problem: The kernel knows parport0 at 278h, parport1 at 378h, but ppdev is not loaded" "" \
    $P doctor

# ---- ppdev: nodes from devtmpfs are root's alone (no udev here)
load ppdev
check "doctor, root-only device, as a user" 1 \
    "~problem: You may not open /dev/parport0 (278h): it belongs to group root with mode 0600, so only root may use it" \
    "" nobody $P doctor
check "auto falls back to the simulated port, says why" 0 "~sim: simulated port" \
    "~velumor-port: Cannot use the parallel port /dev/parport0 (open: Permission denied)." \
    nobody $P --sim-state /tmp/run-nobody/sim backend

# As udev would make them: group lp, mode 0660.
chgrp lp /dev/parport0 /dev/parport1 && chmod 0660 /dev/parport0 /dev/parport1
check "doctor, not in group lp" 1 \
    "~problem: You may not open /dev/parport0 (278h): it belongs to group lp and you are not a member. Join it: sudo usermod -aG lp nobody, then log out and in again" \
    "" nobody $P doctor
check "ppdev, not in group lp: message and exit code" 2 "=" \
    "~velumor-port: Cannot use the parallel port /dev/parport0 (open: Permission denied). To use it: be a member of group lp (sudo usermod -aG lp \$USER, then log in again); load the kernel modules parport_pc and ppdev (sudo modprobe -a parport_pc ppdev); make sure the printer driver lp does not hold the port (sudo rmmod lp)." \
    nobody $P --port-backend ppdev read 0x378
# Added to lp in /etc/group, but this login started before.
cp /etc/group /tmp/group.saved
sed -i -E 's/^(lp:[^:]*:[0-9]+:)$/\1nobody/; s/^(lp:[^:]*:[0-9]+:.+)$/\1,nobody/' /etc/group
check "doctor, joined lp but not logged in again" 1 \
    "~problem: You may not open /dev/parport0 (278h) yet: you were added to its group lp, but this login started before. Log out and in again (or start a shell with the group: newgrp lp)." \
    "" nobody $P doctor
cp /tmp/group.saved /etc/group
check "doctor, in group lp, two ports: usable" 0 \
    "=ok: A real parallel port is usable: velumor (backend auto) drives /dev/parport0 at 278h, /dev/parport1 at 378h." \
    "" first nobody_lp $P doctor
check "doctor, in group lp: both ports open" 0 \
    "~ok: /dev/parport1 is the parallel port at 378h (data register 378h, status register 379h), and you can open it." \
    "" nobody_lp $P doctor
check "doctor, in group lp: direct needs a privilege" 0 \
    "~note: The direct backend would need root or the CAP_SYS_RAWIO capability (ioperm: Operation not permitted)" \
    "" nobody_lp $P doctor
check "doctor, in group lp: TCP 692 needs a privilege" 0 \
    "~problem: You may not listen on TCP port 692 (server mode): ports below 1024 need a privilege." \
    "" nobody_lp $P doctor
check "direct as a user: message and exit code" 2 "=" \
    "~velumor-port: Direct port I/O is not permitted (ioperm: Operation not permitted): it needs root or the CAP_SYS_RAWIO capability." \
    nobody_lp $P --port-backend direct read 0x378
check "doctor as root: direct could work" 0 \
    "~ok: The direct backend could work here: this process may use port I/O (ioperm) as root." \
    "" $P doctor
check "auto chooses ppdev, in group lp" 0 \
    "=ppdev: parallel port /dev/parport0 at 278h, /dev/parport1 at 378h (ppdev)" "" \
    nobody_lp $P backend

# ---- the registers
check "ppdev write 378h"           0 "="    "" $P --port-backend ppdev write 0x378 129
check "ppdev reads it back"        0 "=129" "" $P --port-backend ppdev read 0x378
check "direct sees it"             0 "=129" "" $P --port-backend direct read 0x378
check "direct write 378h"          0 "="    "" $P --port-backend direct write 0x378 0x42
check "ppdev sees it"              0 "=66"  "" $P --port-backend ppdev read 0x378
check "ppdev write 278h (parport0)" 0 "="   "" $P --port-backend ppdev write 0x278 7
check "ppdev reads 278h back"      0 "=7"   "" $P --port-backend ppdev read 0x278
check "direct sees 278h"           0 "=7"   "" $P --port-backend direct read 0x278
check "378h kept its own value"    0 "=66"  "" $P --port-backend ppdev read 0x378
check "ppdev status 379h"          0 "=216" "" $P --port-backend ppdev read 0x379
check "direct status 379h"         0 "=216" "" $P --port-backend direct read 0x379
check "ppdev status 279h"          0 "=216" "" $P --port-backend ppdev read 0x279
check "ppdev control 37Ah: 255"    0 "=255" "" $P --port-backend ppdev read 0x37a
check "ppdev no port at 3BCh: 255" 0 "=255" "" $P --port-backend ppdev read 0x3bc
check "ppdev status takes no write" 0 "="   "" $P --port-backend ppdev write 0x379 0
check "status unchanged"           0 "=216" "" $P --port-backend ppdev read 0x379
check "ppdev as a member of lp"    0 "=66"  "" nobody_lp $P --port-backend ppdev read 0x378
check "pins of the selected port"  0 "~data 66 01000010" "" \
    $P --port-backend ppdev --settings /tmp/pins.ini pins

# ---- another program holds the port
printf 'DEC 77P\r\nSLEEP 120\r\n' >/tmp/hold.kmp
$V --headless --client --port-backend ppdev --settings /tmp/hold.ini /tmp/hold.kmp \
    >/tmp/hold.out 2>&1 &
holder=$!
for _ in $(seq 100); do
    [ "$(cat /proc/sys/dev/parport/parport0/devices/active 2>/dev/null)" != none ] &&
        [ "$(cat /proc/sys/dev/parport/parport1/devices/active 2>/dev/null)" != none ] && break
    sleep 0.1
done
check "doctor sees the holder" 1 "~problem: parport1 is held now by a program that opened the port through ppdev" \
    "" $P doctor
check "a second program does not wait for the port" 2 "=" \
    "~velumor-port: The parallel port /dev/parport0 is in use by another program (ppdev" \
    timeout 10 $P --port-backend ppdev read 0x378
check "auto: the simulated port while the port is held" 0 "~sim: simulated port" \
    "~velumor-port: The parallel port /dev/parport0 is in use by another program" \
    timeout 10 $P --sim-state /tmp/sim-held backend
kill $holder
wait $holder
check "the holder's script ran" 0 "=77" "" $P --port-backend ppdev read 0x378

# ---- the program dies: its output watchdog claims the port once the kernel lets go of it
printf 'DEC 99P\r\nSLEEP 120\r\n' >/tmp/dies.kmp
$V --headless --client --port-backend ppdev --safe-output 17 --settings /tmp/dies.ini \
    /tmp/dies.kmp >/tmp/dies.out 2>&1 &
dies=$!
# direct reads without claiming: the program holds the port.
for _ in $(seq 60); do [ "$($P --port-backend direct read 0x378)" = 99 ] && break; sleep 0.1; done
check "the script's byte before the kill" 0 "=99" "" $P --port-backend direct read 0x378
kill -KILL $dies
wait $dies 2>/dev/null
for _ in $(seq 60); do [ "$($P --port-backend direct read 0x378)" = 17 ] && break; sleep 0.1; done
check "SIGKILL: the watchdog wrote the safe byte through ppdev" 0 "=17" "" \
    $P --port-backend direct read 0x378
for _ in $(seq 50); do
    [ "$(cat /proc/sys/dev/parport/parport1/devices/active)" = none ] && break
    sleep 0.1
done
check "the watchdog let the port go" 0 "=17" "" $P --port-backend ppdev read 0x378

# ---- the printer driver lp attached to the ports
load lp
check "doctor, lp loaded" 0 \
    "~note: The printer driver lp is loaded and attached to parport0, parport1: it takes the port whenever it prints." \
    "" $P doctor
check "ppdev works beside lp"      0 "="    "" $P --port-backend ppdev write 0x378 5
check "read back beside lp"        0 "=5"   "" $P --port-backend ppdev read 0x378
$BB rmmod lp

# ---- a headless script, timed on the host from the emulator's register trace
# The first lines run each code path once, so the timed waits do not pay for loading it.
printf 'DEC 1P\r\nSLEEP 100MS\r\nDEC 171P\r\nSLEEP 1S\r\nDEC 205P\r\nSLEEP 2\r\nDEC 239P\r\n' >/tmp/timed.kmp
check "headless script on ppdev" 0 "*" "*" \
    $V --headless --client --port-backend ppdev --settings /tmp/timed.ini /tmp/timed.kmp
check "data after the script"      0 "=239" "" $P --port-backend ppdev read 0x378

# ---- the window, offscreen, driving ppdev
printf 'DEC 90P\r\nSLEEP 300MS\r\nEND\r\n' >/tmp/window.kmp
check "window runs a script on ppdev" 0 "*" "*" \
    env QT_QPA_PLATFORM=offscreen timeout 120 $V --port-backend ppdev --settings /tmp/window.ini \
    /tmp/window.kmp
check "data after the window"      0 "=90"  "" $P --port-backend ppdev read 0x378

# ---- USB HID relay boards through uhid
. "$(dirname "$0")/hidrelay-checks.sh"
. "$(dirname "$0")/gpio-checks.sh"
. "$(dirname "$0")/usbrelay-checks.sh"

exit $fail
