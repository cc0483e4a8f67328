# An FT245R on a FunctionFS gadget (0403:6001): answers the vendor requests libftdi and
# ftdi_sio send (reset, baud, latency, bit mode, read pins, modem status, EEPROM) and takes
# bit-bang bytes on its bulk OUT endpoint. Every change of the output pins is one line of
# the record, "<monotonic seconds> <pins hex> <direction mask hex>".
#
#   python3 -S ft245r-responder.py FFS_DIR INPUTS_FILE RECORD_FILE
#
# INPUTS_FILE holds the levels wired to the input pins, a hex byte; it is read at each
# read-pins request. Stdlib only.
import os, struct, sys, threading, time

ffs, inputs_file, record_file = sys.argv[1:4]

FS_DESC, HS_DESC, ALL_CTRL_RECIP = 1, 2, 64
interface = struct.pack("<BBBBBBBBB", 9, 4, 0, 0, 2, 0xFF, 0xFF, 0xFF, 1)
def endpoints(size):
    return (struct.pack("<BBBBHB", 7, 5, 0x81, 2, size, 0) +
            struct.pack("<BBBBHB", 7, 5, 0x02, 2, size, 0))
fs = interface + endpoints(64)
hs = interface + endpoints(512)
body = struct.pack("<II", 3, 3) + fs + hs
descs = struct.pack("<III", 3, 12 + len(body), FS_DESC | HS_DESC | ALL_CTRL_RECIP) + body
text = b"FT245R USB FIFO\0"
strings_body = struct.pack("<H", 0x0409) + text
strings = struct.pack("<IIII", 2, 16 + len(strings_body), 1, 1) + strings_body

ep0 = os.open(os.path.join(ffs, "ep0"), os.O_RDWR)
os.write(ep0, descs)
os.write(ep0, strings)

lock = threading.Lock()
state = {"mask": 0, "mode": 0, "latch": 0, "latency": 16, "shown": None}
record = open(record_file, "a", buffering=1)

def wired():
    try:
        with open(inputs_file) as f:
            return int(f.read().strip() or "ff", 16) & 0xFF
    except (OSError, ValueError):
        return 0xFF

def note():  # caller holds the lock
    if state["mode"] != 1:  # only asynchronous bit-bang drives the pins
        return
    pins = state["latch"] & state["mask"]
    shown = (pins, state["mask"])
    if shown != state["shown"]:
        state["shown"] = shown
        record.write("%.6f %02x %02x\n" % (time.monotonic(), pins, state["mask"]))

def pins():
    with lock:
        m = state["mask"] if state["mode"] == 1 else 0
        return (state["latch"] & m) | (wired() & ~m & 0xFF)

def answer(rtype, req, value, index, length):
    if rtype & 0x80:  # device to host
        if req == 0x0C:
            data = bytes([pins()])
        elif req == 0x0A:
            data = bytes([state["latency"]])
        elif req == 0x05:
            data = bytes([0x01, 0x60])  # modem status: no lines, transmitter empty
        else:
            data = bytes(length)  # EEPROM words and the rest: blank
        os.write(ep0, data[:length])
        return
    if length:
        os.read(ep0, length)
    else:
        os.read(ep0, 0)  # the status stage
    with lock:
        if req == 0x0B:  # set bit mode: mask in the low byte, mode in the high byte
            state["mask"], state["mode"] = value & 0xFF, (value >> 8) & 0xFF
            note()
        elif req == 0x09:
            state["latency"] = value & 0xFF

def bulk_out():
    while True:
        try:
            ep2 = os.open(os.path.join(ffs, "ep2"), os.O_RDWR)
        except OSError:
            time.sleep(0.05)
            continue
        try:
            while True:
                data = os.read(ep2, 512)
                with lock:
                    for b in data:  # each byte drives the pins in turn
                        state["latch"] = b
                        note()
        except OSError:
            os.close(ep2)
            time.sleep(0.05)

threading.Thread(target=bulk_out, daemon=True).start()
SETUP = 4
while True:
    try:
        events = os.read(ep0, 12 * 4)
    except OSError:
        time.sleep(0.05)
        continue
    for i in range(0, len(events) - 11, 12):
        rtype, req, value, index, length = struct.unpack_from("<BBHHH", events, i)
        if events[i + 8] == SETUP:
            try:
                answer(rtype, req, value, index, length)
            except OSError:
                pass
