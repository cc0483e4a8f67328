#!/bin/bash
# The port backends on a real Linux kernel: boots Debian's current kernel under QEMU (no
# KVM needed) on a PC with two emulated parallel ports, runs guest-checks.sh inside it in
# one boot, then checks from QEMU's own register trace (host time) that a headless
# script's waits took as long as written.
#
#   tests/kernel/run.sh BUILD_DIR        exit 0 all passed, 1 a check failed, 77 skipped
#
# The guest sees the host's whole tree read-only (9p) under a RAM overlay, so the built
# programs run there with the host's libraries. The kernel package is fetched with
# "apt-get download", only unpacked, and kept in $VELUMOR_KERNEL_CACHE (default
# BUILD_DIR/kernel-cache). qemu-system-x86 and busybox-static come from build.sh.
# VELUMOR_KERNEL_OUT=DIR keeps the run's files (console, trace, guest output) there;
# VELUMOR_KERNEL_CHECKS=FILE runs another check script in the guest (while working on one).
set -uo pipefail

BUILD=$(realpath "${1:?usage: run.sh BUILD_DIR}")
HERE=$(dirname "$(realpath "$0")")
CACHE=${VELUMOR_KERNEL_CACHE:-$BUILD/kernel-cache}
skip() { echo "SKIP: $*"; exit 77; }
die() { echo "FAIL: $*"; exit 1; }
note() { echo "kernel: $*"; }
started=$(date +%s.%N)

[ "$(uname -m)" = x86_64 ] || skip "the emulated PC is an x86-64 guest; this host is $(uname -m)"
command -v qemu-system-x86_64 >/dev/null ||
    skip "qemu-system-x86_64 is missing (apt-get install qemu-system-x86 busybox-static; ./build.sh test does)"
file -L /bin/busybox 2>/dev/null | grep -q 'statically linked' ||
    dpkg-query -W -f='${Status}' busybox-static 2>/dev/null | grep -q 'install ok installed' ||
    skip "busybox-static is missing (./build.sh test installs it)"
for tool in dpkg-deb xz; do
    command -v $tool >/dev/null || skip "$tool is missing"
done
for program in "$BUILD/tools/velumor-port" "$BUILD/src/velumor"; do
    [ -x "$program" ] || die "$program is not built"
done

# ------------------------------------------------------------------ the kernel
mkdir -p "$CACHE" || skip "cannot create the kernel cache $CACHE"
pkg=$(cd "$CACHE" && ls -d linux-image-*/ 2>/dev/null | tr -d / | sort -V | tail -1)
if [ -z "$pkg" ] || ! ls "$CACHE/$pkg"/*.deb >/dev/null 2>&1; then
    # What linux-image-amd64 depends on now: older versions leave the archive.
    depend() { apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/{print $2; exit}'; }
    pkg=$(depend)
    if [ -z "$pkg" ] && [ "$(id -u)" = 0 ]; then apt-get update -qq >/dev/null 2>&1; pkg=$(depend); fi
    [ -n "$pkg" ] || skip "apt knows no linux-image-amd64 (no Debian package lists here)"
    mkdir -p "$CACHE/$pkg"
    note "downloading $pkg"
    (cd "$CACHE/$pkg" && apt-get download "$pkg" >/dev/null 2>&1) ||
        { rm -rf "${CACHE:?}/$pkg"; skip "apt-get download $pkg failed (no network?)"; }
fi
KDIR=$CACHE/$pkg
deb=$(ls "$KDIR"/*.deb | head -1)
unpack() { dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$KDIR" --wildcards "$@"; }
# One pass over the package (each pass unpacks all of it): the kernel and the folders of
# the modules below; a dependency found elsewhere is fetched on its own.
ls "$KDIR"/boot/vmlinuz-* >/dev/null 2>&1 ||
    unpack './boot/vmlinuz-*' './lib/modules/*/modules.order' \
        './lib/modules/*/kernel/drivers/parport/*' './lib/modules/*/kernel/drivers/char/lp.ko*' \
        './lib/modules/*/kernel/drivers/char/ppdev.ko*' './lib/modules/*/kernel/drivers/virtio/*' \
        './lib/modules/*/kernel/net/9p/*' './lib/modules/*/kernel/fs/9p/*' \
        './lib/modules/*/kernel/fs/netfs/*' './lib/modules/*/kernel/fs/fscache/*' \
        './lib/modules/*/kernel/fs/overlayfs/*'
vmlinuz=$(ls "$KDIR"/boot/vmlinuz-* | head -1)
kver=${vmlinuz##*/vmlinuz-}
modroot=$KDIR/lib/modules/$kver
# The GPIO chip's stack (a USB gadget on dummy_hcd posing as an MCP2221), in one pass.
ls "$modroot"/kernel/drivers/hid/hid-mcp2221.ko* >/dev/null 2>&1 ||
    unpack './lib/modules/*/kernel/drivers/usb/*' './lib/modules/*/kernel/drivers/hid/*' \
        './lib/modules/*/kernel/fs/configfs/*' './lib/modules/*/kernel/drivers/i2c/*'
# Under TCG the bzImage spends seconds unpacking itself; the ELF inside boots at once
# through its PVH entry. It is the xz stream in the bzImage.
vmlinux=$KDIR/boot/vmlinux-$kver
if [ ! -s "$vmlinux" ]; then
    offset=$(LC_ALL=C grep -aboP '\xfd7zXZ\x00' "$vmlinuz" | head -1 | cut -d: -f1)
    if [ -n "$offset" ]; then
        tail -c +$((offset + 1)) "$vmlinuz" | xz -dc >"$vmlinux.part" 2>/dev/null
        if LC_ALL=C head -c 4 "$vmlinux.part" | grep -q ELF; then mv "$vmlinux.part" "$vmlinux"; else rm -f "$vmlinux.part"; fi
    fi
fi
kernel=$vmlinuz
[ -s "$vmlinux" ] && kernel=$vmlinux

# Modules by name (modules.order has paths; "a-b" and "a_b" are one module), each
# unpacked with its dependencies (the "depends=" of its .modinfo).
declare -A modpath
while read -r name path; do modpath[$name]=$path; done < <(
    awk '{ f = $0; sub(/.*\//, "", f); sub(/\.ko.*$/, "", f); gsub(/-/, "_", f); print f, $0 }' \
        "$modroot/modules.order")
depends() { # NAME -> DEPS
    local ko=$modroot/${modpath[$1]}
    DEPS=$(tr '\0' '\n' <"$ko" | sed -n 's/^depends=//p' | tr ',-' ' _')
}
order=()
want() { # NAME: after its dependencies
    local m=$1 d
    for d in ${order[@]+"${order[@]}"}; do [ "$d" = "$m" ] && return 0; done
    [ -n "${modpath[$m]:-}" ] || die "the kernel package has no module $m"
    [ -f "$modroot/${modpath[$m]}" ] || unpack "./lib/modules/$kver/${modpath[$m]}"
    depends "$m"
    for d in $DEPS; do want "$d"; done
    order+=("$m")
}
# The guest's own needs (loaded at boot), then the parallel port stack (loaded by the checks).
for m in virtio_pci 9pnet_virtio 9p overlay; do want "$m"; done
boot_count=${#order[@]}
for m in parport parport_pc ppdev lp; do want "$m"; done
# USB HID relay boards made in userspace (uhid), given hidraw nodes by hid-generic.
for m in uhid hid_generic; do want "$m"; done
gpio_start=${#order[@]}
for m in configfs dummy_hcd libcomposite usb_f_hid usbhid hid_mcp2221; do want "$m"; done
# The FTDI board (FunctionFS) and the serial relay module (ACM) of usbrelay-checks.sh, with
# the host side's drivers.
for m in usb_f_fs usb_f_acm cdc_acm ftdi_sio; do want "$m"; done

# ------------------------------------------------------------------ the guest
run=$(mktemp -d "${TMPDIR:-/tmp}/velumor-kernel.XXXXXX")
qemu_pid=
finish() {
    [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null
    [ -n "${VELUMOR_KERNEL_OUT:-}" ] && mkdir -p "$VELUMOR_KERNEL_OUT" &&
        cp -a "$run"/xfer/. "$run"/host/. "$VELUMOR_KERNEL_OUT"/ 2>/dev/null
    rm -rf "$run"
}
trap finish EXIT
trap 'exit 130' INT TERM
mkdir -p "$run"/ir/bin "$run"/ir/modules "$run"/xfer "$run"/host
cp /bin/busybox "$run"/ir/bin/busybox
for m in "${order[@]}"; do cp "$modroot/${modpath[$m]}" "$run/ir/modules/$m.ko"; done
printf '%s\n' "${order[@]:0:$boot_count}" >"$run"/ir/modules/boot
printf '%s\n' "${order[@]:$boot_count}" >"$run"/ir/modules/port
printf '%s\n' "${order[@]:$gpio_start}" >"$run"/ir/modules/gpio
printf '%s\n' "$BUILD" >"$run"/xfer/build
printf '%s\n' "${VELUMOR_KERNEL_CHECKS:-$HERE/guest-checks.sh}" >"$run"/xfer/checks
# The folders the guest must see as they are on the host, also where the guest's own /tmp
# would hide them (a tree cloned under /tmp).
printf '%s\n' "$BUILD" "$(realpath "$HERE/../..")" \
    "$(dirname "$(realpath "${VELUMOR_KERNEL_CHECKS:-$HERE/guest-checks.sh}")")" >"$run"/xfer/keep

cat >"$run"/ir/init <<'INIT'
#!/bin/busybox sh
# PID 1: the host tree with a RAM overlay as root, the checks as root in it, results out.
/bin/busybox --install -s /bin
export PATH=/bin
mkdir -p /proc /sys /dev /host /xfer /rw /new
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for m in $(cat /modules/boot); do insmod /modules/$m.ko || echo "init: insmod $m failed"; done
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 xfer /xfer
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,ro,cache=loose host /host
mount -t tmpfs -o mode=0755 tmpfs /rw
mkdir -p /rw/upper /rw/work
mount -t overlay overlay -o lowerdir=/host,upperdir=/rw/upper,workdir=/rw/work /new
R=/new
mount -t proc proc $R/proc
mount -t sysfs sysfs $R/sys
mount -t devtmpfs devtmpfs $R/dev
mkdir -p $R/dev/pts $R/dev/shm
mount -t devpts devpts $R/dev/pts
mount -t tmpfs tmpfs $R/dev/shm
mount -t tmpfs -o mode=0755 tmpfs $R/run
mkdir -p $R/run/guest/hosttmp
mount --bind $R/tmp $R/run/guest/hosttmp
mount -t tmpfs -o mode=1777 tmpfs $R/tmp
while read -r d; do
    case "$d" in
    /tmp/*) mkdir -p "$R$d" && mount --bind "$R/run/guest/hosttmp/${d#/tmp/}" "$R$d" ;;
    esac
done </xfer/keep
mkdir -p -m 0700 $R/run/user/0
mkdir -p $R/run/guest/xfer $R/run/guest/modules
mount --bind /xfer $R/run/guest/xfer
cp /bin/busybox $R/run/guest/busybox
cp /modules/* $R/run/guest/modules/
chroot $R env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 XDG_RUNTIME_DIR=/run/user/0 \
    /bin/bash "$(cat /xfer/checks)" "$(cat /xfer/build)" </dev/null >/xfer/out 2>/xfer/err
echo $? >/xfer/rc
dmesg >/xfer/dmesg.txt
umount $R/run/guest/xfer /xfer 2>/dev/null
sync
poweroff -f
INIT
chmod 755 "$run"/ir/init
(cd "$run"/ir && find . | busybox cpio -o -H newc 2>/dev/null) >"$run"/initramfs.cpio

accel=tcg
[ -w /dev/kvm ] && accel=kvm
# isa-parallel index 0 is 378h, index 1 278h: the kernel names them parport1 and parport0.
# The trace stamps every register access with host time: "<pid>@<seconds>:parallel_ioport_...".
qemu=(qemu-system-x86_64 -nodefaults -no-user-config -machine pc -accel $accel -cpu max -smp 1
    -m 512 -display none -no-reboot -nic none -monitor none
    -kernel "$kernel" -initrd "$run/initramfs.cpio"
    -append "console=ttyS0 panic=-1 rdinit=/init quiet loglevel=3"
    -virtfs local,path=/,mount_tag=host,security_model=passthrough,readonly=on,multidevs=remap
    -virtfs local,path="$run/xfer",mount_tag=xfer,security_model=passthrough
    -chardev file,id=lpt0,path="$run/host/lpt0.out" -device isa-parallel,chardev=lpt0,index=0
    -chardev file,id=lpt1,path="$run/host/lpt1.out" -device isa-parallel,chardev=lpt1,index=1
    -serial file:"$run/host/console.log"
    -msg timestamp=on -trace 'parallel_ioport_*' -D "$run/host/io-trace.log")
booted=$(date +%s.%N)
# Only a guard against a guest that hangs: the checks take about 200-250 s of an emulated
# PC on an idle machine, and far longer beside other tests.
timeout -k 5 "${VELUMOR_KERNEL_TIMEOUT:-1200}" "${qemu[@]}" </dev/null >"$run/host/qemu.log" 2>&1 &
qemu_pid=$!
wait $qemu_pid
qemu_rc=$?
qemu_pid=
ended=$(date +%s.%N)

cat "$run"/xfer/out 2>/dev/null
if [ ! -s "$run"/xfer/rc ]; then
    echo "FAIL: the guest ended without a result (qemu status $qemu_rc); its last words:"
    tail -n 30 "$run/host/console.log" "$run/host/qemu.log" "$run/xfer/err" 2>/dev/null
    exit 1
fi
fail=$(cat "$run"/xfer/rc)
[ "$fail" = 0 ] || { echo "--- guest stderr"; tail -n 40 "$run/xfer/err"; }

# ------------------------------------------------------------------ timing, from the host
# The headless script wrote 171, waited 1 s, wrote 205, waited 2 s, wrote 239: the data
# register writes of those values, as QEMU saw them, must lie 1000 and 2000 ms apart
# (+0/+5 %: a wait never ends early, and the line work on top is small).
stamp() { # VALUE -> host time of the last data write of VALUE
    grep -E "parallel_ioport_write .*addr 0x00 val $1\$" "$run/host/io-trace.log" |
        tail -1 | sed -E 's/^[0-9]+@([0-9.]+):.*/\1/'
}
t171=$(stamp 0xab) t205=$(stamp 0xcd) t239=$(stamp 0xef)
timed() { # NAME FROM TO WANT_MS
    if [ -z "$2" ] || [ -z "$3" ]; then
        echo "FAIL $1: the trace lacks the script's writes"
        fail=1
        return
    fi
    awk -v a="$2" -v b="$3" -v want="$4" -v name="$1" 'BEGIN {
        ms = (b - a) * 1000
        ok = ms >= want && ms <= want * 1.05
        printf "%s %s: %.1f ms (want %d..%d)\n", ok ? "ok  " : "FAIL", name, ms, want, want * 1.05
        exit ok ? 0 : 1 }' || fail=1
}
timed "SLEEP 1S, timed by the emulator" "$t171" "$t205" 1000
timed "SLEEP 2, timed by the emulator" "$t205" "$t239" 2000

awk -v s="$started" -v b="$booted" -v e="$ended" -v now="$(date +%s.%N)" \
    -v k="$pkg" -v a="$accel" 'BEGIN {
    printf "kernel: %s (%s), set-up %.1f s, boot and checks %.1f s, total %.1f s\n",
           k, a, b - s, e - b, now - s }'
[ "$fail" = 0 ] && echo "all kernel checks passed" || echo "some kernel checks FAILED"
[ "$fail" = 0 ]
