# A serial relay module on the gadget side of an ACM function: reads the frames
# "A0 <channel> <0|1> <sum>" from the gadget's tty and keeps the relays as a module does.
# Every frame is one line of the record, "<monotonic seconds> <relays hex> <frame hex>";
# a frame with a wrong sum is recorded as "bad" and changes nothing. It answers nothing,
# as the modules do not.
#
#   python3 -S serialrelay-responder.py /dev/ttyGS0 RECORD_FILE
import os, sys, termios, time

tty, record_file = sys.argv[1:3]
fd = os.open(tty, os.O_RDWR | os.O_NOCTTY)
attrs = termios.tcgetattr(fd)
attrs[0] = 0            # iflag: raw
attrs[1] = 0            # oflag
attrs[3] = 0            # lflag: no echo, no line editing
attrs[6][termios.VMIN] = 1
attrs[6][termios.VTIME] = 0
termios.tcsetattr(fd, termios.TCSANOW, attrs)
record = open(record_file, "a", buffering=1)
print("ready", flush=True)
relays = 0
pending = b""
while True:
    data = os.read(fd, 64)
    if not data:
        time.sleep(0.05)
        continue
    pending += data
    while len(pending) >= 4:
        # Resynchronise on the start byte, as a module's parser does.
        if pending[0] != 0xA0:
            pending = pending[1:]
            continue
        frame, pending = pending[:4], pending[4:]
        now = time.monotonic()
        if (frame[0] + frame[1] + frame[2]) & 0xFF != frame[3] or not 1 <= frame[1] <= 8 or frame[2] > 1:
            record.write("%.6f bad %s\n" % (now, frame.hex()))
            continue
        bit = 1 << (frame[1] - 1)
        relays = relays | bit if frame[2] else relays & ~bit
        record.write("%.6f %02x %s\n" % (now, relays, frame.hex()))
