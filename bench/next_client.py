#!/usr/bin/env python3
# Time from a logged-in peer leaving (closed or reset, alternately) to the next client's
# login reply, against a headless server without a password on loopback.
#
#   bench/next_client.py build/src/velumor [ROUNDS]
import socket, subprocess, time, os, tempfile, statistics, sys
velumor = sys.argv[1]
d = tempfile.mkdtemp()
s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close()
p = subprocess.Popen([velumor, "--headless", "--server", "--tcp-port", str(port), "--listen", "127.0.0.1",
                      "--settings", d + "/s.ini", "--sim-state", d + "/sim"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
counter = [0]
def login():
    # Each login from its own loopback address: the per-address check pacing stays out of it.
    counter[0] += 1
    src = "127.0.%d.%d" % (1 + counter[0] // 250, 1 + counter[0] % 250)
    c = socket.create_connection(("127.0.0.1", port), timeout=5, source_address=(src, 0))
    c.sendall(b"Check Password")
    data = c.recv(100)
    return c, data
for i in range(100):
    try:
        c, data = login(); c.close(); break
    except OSError:
        time.sleep(0.1)
gaps = []
for i in range(int(sys.argv[2]) if len(sys.argv) > 2 else 50):
    while True:
        try:
            c, data = login(); break
        except OSError:
            time.sleep(0.01)
    assert data.startswith(b"Connected"), data
    mode = i % 2
    if mode:
        c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\0\0\0\0\0\0\0")  # reset
    t0 = time.monotonic()
    c.close()
    while True:
        try:
            c2, data = login()
            if data.startswith(b"Connected"):
                gaps.append((time.monotonic() - t0) * 1000); c2.sendall(b"Close"); c2.close(); time.sleep(0.05); break
            c2.close()
        except OSError:
            time.sleep(0.002)
p.terminate(); p.wait()
gaps.sort()
print("next client served after a peer left: n=%d median %.1f ms p90 %.1f ms max %.1f ms" % (len(gaps), statistics.median(gaps), gaps[int(len(gaps)*0.9)], gaps[-1]))
