#!/usr/bin/env python3
"""The far end of an emulated MCP2221 (USB HID, four GPIO lines) for the kernel tests.

Runs on the gadget side of a configfs HID function (/dev/hidgN) and answers the commands
Linux's hid-mcp2221 driver sends, so that the driver offers a real gpiochip. Every change
of a line (direction or level) is recorded with the time on CLOCK_MONOTONIC, one line
each: "<seconds> <line> out <level>" or "<seconds> <line> in". The level of a line set as
input comes from INPUTS ("0 1 0 1", read at every GPIO get).

    mcp2221-responder.py HIDG INPUTS RECORD [--layout datasheet|swapped]

The GPIO-get reply holds value and direction per line; Linux 6.1's driver reads them in
the opposite order to the datasheet, hence "swapped", the default on 6.1 kernels.
"""
import os
import sys
import time

GET_STATUS = 0x10
GPIO_SET = 0x50
GPIO_GET = 0x51
GET_SRAM = 0x61
INPUT, OUTPUT = 1, 0  # the chip's direction codes
LINES = 4


def main():
    args = sys.argv[1:]
    layout = None
    if "--layout" in args:
        i = args.index("--layout")
        layout = args[i + 1]
        del args[i:i + 2]
    hidg, inputs_file, record_file = args
    if layout is None:
        layout = "swapped" if os.uname().release.startswith("6.1.") else "datasheet"
    value_at, direction_at = (3, 2) if layout == "swapped" else (2, 3)

    fd = os.open(hidg, os.O_RDWR)
    record = open(record_file, "a", buffering=1)
    level = [0] * LINES
    direction = [INPUT] * LINES

    def outside():
        try:
            return [int(x) & 1 for x in open(inputs_file).read().split()[:LINES]]
        except (OSError, ValueError):
            return [0] * LINES

    def note(line):
        t = time.clock_gettime(time.CLOCK_MONOTONIC)
        if direction[line] == OUTPUT:
            record.write("%.6f %d out %d\n" % (t, line, level[line]))
        else:
            record.write("%.6f %d in\n" % (t, line))

    while True:
        request = os.read(fd, 64)
        if not request:
            continue
        command = request[0]
        reply = bytearray(64)
        reply[0] = command  # reply[1] = 0: done
        if command == GET_STATUS:
            reply[3] = request[3] if len(request) > 3 else 0  # the I2C speed, echoed
        elif command == GPIO_GET:
            levels = outside()
            for line in range(LINES):
                out = direction[line] == OUTPUT
                reply[value_at + 2 * line] = level[line] if out else levels[line]
                reply[direction_at + 2 * line] = direction[line]
        elif command == GPIO_SET:
            # Per line: alter-value flag, value, alter-direction flag, direction.
            for line in range(LINES):
                at = 2 + 4 * line
                if len(request) < at + 4:
                    break
                before = (level[line], direction[line])
                if request[at]:
                    level[line] = request[at + 1] & 1
                if request[at + 2]:
                    direction[line] = request[at + 3] & 1
                if (level[line], direction[line]) != before:
                    note(line)
        elif command == GET_SRAM:
            pass  # bytes 22..25 = 0: every pin is a GPIO
        os.write(fd, bytes(reply))


if __name__ == "__main__":
    main()
