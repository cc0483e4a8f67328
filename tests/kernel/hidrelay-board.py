#!/usr/bin/env python3
"""hidrelay-board.py - a USB HID relay board (16c0:05df, "USBRelayN") made through the
kernel's uhid driver, for the kernel tests: hid-generic gives it a hidraw node, which
hidapi opens like a board on a USB port. This process answers the board's feature
report as its firmware does, and records every switch with a time stamp.

  hidrelay-board.py --relays N --serial XXXXX --log FILE --ready FILE [--state BITS]

  feature report (8 bytes, no report ID): serial[5], 0, 0, relay bits (bit i = relay i+1)
  set commands: FF n relay n on, FD n relay n off, FE all on, FC all off

--log FILE gets one line per event, the time first (seconds of CLOCK_MONOTONIC, the clock
the guest's programs time their waits with):  "12.345678 on 1 state=01".
--ready FILE receives the hidraw node ("/dev/hidraw0") once the kernel has made it.
SIGTERM unplugs the board. Python standard library only; start it with python3 -S.
"""
import os
import select
import signal
import struct
import sys
import time

# <linux/uhid.h>
DESTROY, START, STOP, OPEN, CLOSE, OUTPUT = 1, 2, 3, 4, 5, 6
GET_REPORT, GET_REPORT_REPLY, CREATE2, SET_REPORT, SET_REPORT_REPLY = 9, 10, 11, 13, 14
FEATURE = 0
EVENT_SIZE = 4380  # sizeof(struct uhid_event)
BUS_USB, EIO = 3, 5

# One vendor-defined feature report of 8 bytes, no report ID.
DESCRIPTOR = bytes.fromhex("0600ff0901a101150026ff00750895080900b20201c0")


def options(argv):
    o = {"--relays": "2", "--serial": "EMU01", "--state": "0", "--log": None, "--ready": None}
    for name, value in zip(argv[::2], argv[1::2]):
        if name not in o:
            sys.exit("unknown option " + name)
        o[name] = value
    return o


def main():
    o = options(sys.argv[1:])
    relays = int(o["--relays"])
    mask = (1 << relays) - 1
    serial = o["--serial"].encode("latin-1")[:5].ljust(5, b"\0")
    state = int(o["--state"], 0) & mask
    log = open(o["--log"], "a", buffering=1) if o["--log"] else sys.stderr

    def note(text):
        log.write("%.6f %s\n" % (time.monotonic(), text))

    fd = os.open("/dev/uhid", os.O_RDWR | os.O_CLOEXEC)
    phys = b"velumor-test-board-%d" % os.getpid()
    os.write(fd, struct.pack("<I128s64s64sHHIIII", CREATE2, b"USBRelay%d" % relays, phys, b"",
                             len(DESCRIPTOR), BUS_USB, 0x16C0, 0x05DF, 0x0101, 0) + DESCRIPTOR)
    note("plugged USBRelay%d serial=%s state=%02x" % (relays, o["--serial"], state))

    def unplug(signum, frame):
        raise SystemExit(0)
    signal.signal(signal.SIGTERM, unplug)
    signal.signal(signal.SIGINT, unplug)

    started, waiting = False, o["--ready"] is not None
    try:
        while True:
            if started and waiting:
                node = hidraw_of(phys.decode())
                if node:
                    with open(o["--ready"] + ".tmp", "w") as f:
                        f.write(node + "\n")
                    os.rename(o["--ready"] + ".tmp", o["--ready"])
                    waiting = False
            if waiting and not select.select([fd], [], [], 0.02)[0]:
                continue
            ev = os.read(fd, EVENT_SIZE)
            kind = struct.unpack_from("<I", ev)[0]
            if kind == GET_REPORT:
                rid, rnum, rtype = struct.unpack_from("<IBB", ev, 4)
                if rtype != FEATURE:
                    os.write(fd, struct.pack("<IIHH", GET_REPORT_REPLY, rid, EIO, 0))
                    continue
                # As usbhid hands it on: report 0's answer after the report number byte.
                data = serial + bytes([0, 0, state])
                if rnum == 0:
                    data = b"\0" + data
                os.write(fd, struct.pack("<IIHH", GET_REPORT_REPLY, rid, 0, len(data)) + data)
            elif kind == SET_REPORT:
                rid, rnum, rtype, size = struct.unpack_from("<IBBH", ev, 4)
                data = ev[12:12 + size]
                if rnum == 0:
                    data = data[1:]  # usbhid sends report 0 without its number
                if rtype == FEATURE and data:
                    cmd, n = data[0], (data[1] if len(data) > 1 else 0)
                    if cmd in (0xFF, 0xFD) and 1 <= n <= relays:
                        state = state | 1 << (n - 1) if cmd == 0xFF else state & ~(1 << (n - 1))
                        note("%s %d state=%02x" % ("on" if cmd == 0xFF else "off", n, state))
                    elif cmd in (0xFE, 0xFC):
                        state = mask if cmd == 0xFE else 0
                        note("%s state=%02x" % ("all-on" if cmd == 0xFE else "all-off", state))
                    else:
                        note("ignored " + data[:8].hex(" "))
                os.write(fd, struct.pack("<IIHH", SET_REPORT_REPLY, rid,
                                         0 if rtype == FEATURE else EIO, 0))
            elif kind == START:
                started = True
    except SystemExit:
        pass
    os.write(fd, struct.pack("<I", DESTROY))
    os.close(fd)
    note("unplugged")


def hidraw_of(phys):
    """/dev/hidrawN of the HID device with this HID_PHYS, or None."""
    base = "/sys/class/hidraw"
    for node in os.listdir(base) if os.path.isdir(base) else []:
        try:
            with open("%s/%s/device/uevent" % (base, node)) as f:
                if "HID_PHYS=%s\n" % phys in f.read() and os.path.exists("/dev/" + node):
                    return "/dev/" + node
        except OSError:
            pass
    return None


if __name__ == "__main__":
    main()
