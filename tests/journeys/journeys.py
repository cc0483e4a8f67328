"""Journeys through the built velumor executable, found as a person or a screen reader
finds things: windows, menu items, buttons and fields by their visible names in the
accessibility tree. Each journey starts real processes on a real X display (see run.sh),
acts, and checks what a user would check: windows, the settings file, the port.

Run by Debian's /usr/bin/python3 (python3-pyatspi). Prints one line per journey and
"N passed, N failed" at the end; a screenshot of the screen is kept for every failure.
"""

import configparser
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback

import pyatspi
from gi.repository import Atspi

# Calls into the program answer at once, except an action that opens a modal box (it
# answers when the box closes): wait for those only briefly.
Atspi.set_timeout(2000, 15000)

APP = os.environ["VELUMOR_APP"]
TOOL = os.environ["VELUMOR_PORT_TOOL"]
SHOTS = os.environ.get("VELUMOR_JOURNEY_SHOTS", os.path.join(os.getcwd(), "journey-shots"))

CLIENT = "Tovek Velumor Version 3.6.0"
SERVER = "Server"


class JourneyFailed(Exception):
    pass


def wait(predicate, what, timeout=15.0):
    """Polls until predicate() gives something true; fails with what after timeout."""
    end = time.monotonic() + timeout
    while True:
        try:
            value = predicate()
        except Exception:  # a node that went away while we looked
            value = None
        if value:
            return value
        if time.monotonic() > end:
            raise JourneyFailed("waited %.0f s for %s" % (timeout, what))
        time.sleep(0.1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def showing(node):
    return node is not None and node.getState().contains(pyatspi.STATE_SHOWING)


def titled(name, title):
    """A main window's title bar names its script first: "blink.kmp* - Server"."""
    return name == title or (name or "").endswith(" - " + title)


def find_all(node, role, name, depth=0):
    found = []
    if node is None or depth > 14:
        return found
    try:
        if (role is None or node.getRoleName() == role) and (name is None or node.name == name):
            found.append(node)
        for child in node:
            found.extend(find_all(child, role, name, depth + 1))
    except Exception:
        pass
    return found


def act(node, *names):
    """Runs the node's first action among names (menu items "Press", boxes "Toggle" ...)."""
    action = node.queryAction()
    available = [action.getName(i) for i in range(action.nActions)]
    for wanted in names:
        if wanted in available:
            try:
                action.doAction(available.index(wanted))
            except Exception as error:
                # An action that opens a modal box answers only when the box closes;
                # the action itself has happened.
                if "Did not receive a reply" not in str(error):
                    raise
            return
    raise JourneyFailed("%s '%s' offers %s, not %s" % (node.getRoleName(), node.name,
                                                       available, names))


class Velumor:
    """One running copy of the program with its own settings file and simulated port."""

    def __init__(self, home, *args, tcp_port=None, settings=None):
        self.home = home
        os.makedirs(home, exist_ok=True)
        self.settings_file = os.path.join(home, "settings.ini")
        self.sim = os.path.join(home, "sim-port")
        if settings:
            with open(self.settings_file, "w") as f:
                f.write("[Settings]\n")
                for key, value in settings.items():
                    f.write("%s=%s\n" % (key.replace(" ", "%20"), value))
        self.tcp_port = tcp_port or free_port()
        self.args = list(args)
        self.process = None

    def start(self):
        env = dict(os.environ)
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env["XDG_DATA_HOME"] = os.path.join(self.home, "data")
        env["XDG_CONFIG_HOME"] = os.path.join(self.home, "config")
        command = [APP, "--settings", self.settings_file, "--port-backend", "sim",
                   "--sim-state", self.sim, "--tcp-port", str(self.tcp_port)] + self.args
        self.log = open(os.path.join(self.home, "velumor.log"), "ab")
        self.process = subprocess.Popen(command, env=env, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        wait(self.app, "the program on the accessibility bus")
        return self

    def app(self):
        for app in pyatspi.Registry.getDesktop(0):
            try:
                if app is not None and app.get_process_id() == self.process.pid:
                    return app
            except Exception:
                pass
        return None

    def windows(self):
        app = self.app()
        return [w for w in app if showing(w)] if app else []

    def window(self, title, timeout=15.0):
        return wait(lambda: next((w for w in self.windows() if titled(w.name, title)), None),
                    "a window '%s'" % title, timeout)

    def no_window(self, title):
        wait(lambda: all(not titled(w.name, title) for w in self.windows()),
             "window '%s' to go" % title)

    def focused(self, within):
        """The node that has the keyboard focus in a window, or None."""
        found = [n for n in find_all(within, None, None)
                 if n.getState().contains(pyatspi.STATE_FOCUSED)]
        return found[-1] if found else None

    def node(self, role, name, within=None, index=0):
        def look():
            roots = [within] if within is not None else self.windows()
            found = [n for r in roots for n in find_all(r, role, name)]
            found = [n for n in found if n.getState().contains(pyatspi.STATE_ENABLED)]
            return found[index] if len(found) > index else None
        return wait(look, "%s '%s'" % (role, name))

    def menu(self, name, within=None):
        act(self.node("menu item", name, within), "Press")

    def press(self, name, within=None, index=0):
        act(self.node("push button", name, within, index), "Press", "Click")

    def choose(self, name, within=None):
        node = self.node("radio button", name, within)
        if not node.getState().contains(pyatspi.STATE_CHECKED):
            act(node, "Press", "Toggle", "Click")

    def tick(self, name, on, within=None):
        node = self.node("check box", name, within)
        if node.getState().contains(pyatspi.STATE_CHECKED) != on:
            act(node, "Toggle", "Press", "Click")

    def type(self, role, name, text, within=None):
        node = self.node(role, name, within)
        node.queryEditableText().setTextContents(text)

    def text(self, role, name, within=None):
        node = self.node(role, name, within)
        return node.queryText().getText(0, -1)

    def answer(self, caption, button):
        box = self.window(caption)
        self.press(button, within=box)

    def save_in(self, dialog, path):
        """Types path into a file dialog's focused name field and presses Save."""
        name = wait(lambda: next(n for n in find_all(dialog, "text", None)
                                 if n.getState().contains(pyatspi.STATE_FOCUSED)),
                    "the focused file name field")
        name.queryEditableText().setTextContents(path)
        self.press("Save", dialog)

    def setting(self, key):
        parser = configparser.RawConfigParser()
        parser.optionxform = str
        parser.read(self.settings_file)
        return parser.get("Settings", key.replace(" ", "%20"), fallback=None)

    def port(self, address="0x378"):
        out = subprocess.run([TOOL, "--port-backend", "sim", "--sim-state", self.sim,
                              "read", address], capture_output=True, text=True, check=True)
        return int(out.stdout.strip())

    def exited(self, timeout=15.0):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise JourneyFailed("the program did not end")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


# --- journeys ---------------------------------------------------------------------------

def every_menu_item_opens_its_window(home):
    client = Velumor(home).start()
    main = client.window(CLIENT)
    items = [("Setting", "Setting"), ("About", "About This Software ..."),
             ("Help", "Quick Help"), ("Insert Command...", "Insert Command"),
             ("Scan IP...", "Scan  IP  "), ("Port diagnosis", "Port diagnosis")]
    for item, title in items:
        client.menu(item, main)
        client.window(title)
    circuits = find_all(main, "menu item", None)
    circuits = [c for c in circuits if c.name.startswith("Circuit with")]
    if len(circuits) != 3:
        raise JourneyFailed("three circuit items expected, found %d" % len(circuits))
    for item in circuits:
        act(item, "Press")
    wait(lambda: len([w for w in client.windows() if w.name.startswith("Circuit with")]) == 3,
         "three circuit windows")
    return client


def settings_take_effect_after_restart(home):
    client = Velumor(home).start()
    client.menu("Setting", client.window(CLIENT))
    setting = client.window("Setting")
    client.choose("Startup as Server", setting)
    client.choose("278h", setting)
    client.tick("Prompt me on exit", False, setting)
    client.press("OK", setting)
    client.no_window("Setting")
    wait(lambda: client.setting("Start Server") == "1", "Start Server=1 in the file")
    wait(lambda: client.setting("PromptExit") == "0", "PromptExit=0 in the file")
    client.menu("Exit", client.window(CLIENT))
    if client.exited() != 0:
        raise JourneyFailed("Exit without a prompt ended with a non-zero code")
    # Started again: server mode (its window starts hidden in the tray), and the chosen
    # port address.
    server = Velumor(home).start()
    time.sleep(1)
    click_tray_icon(double=True)
    window = server.window(SERVER)
    server.node("label", "&H278", window)
    return server


def exit_asks_first(home):
    client = Velumor(home).start()
    client.menu("Exit", client.window(CLIENT))
    client.answer("Are you sure?", "No")
    time.sleep(0.5)
    if client.process.poll() is not None:
        raise JourneyFailed("No ended the program")
    client.menu("Exit", client.window(CLIENT))
    client.answer("Are you sure?", "Yes")
    if client.exited() != 0:
        raise JourneyFailed("Yes ended with a non-zero code")
    return client


def mode_switch_both_ways(home):
    client = Velumor(home).start()
    client.menu("Connect as Server", client.window(CLIENT))
    server = client.window(SERVER)
    client.no_window(CLIENT)
    client.menu("Connect as Client", server)
    client.window(CLIENT)
    client.no_window(SERVER)
    if client.setting("Start Server") not in (None, "", "0"):
        raise JourneyFailed("the switch changed Start Server")
    return client


def client_window_drives_server_window(home):
    port = free_port()
    server = Velumor(os.path.join(home, "server"), "--server", tcp_port=port,
                     settings={"Start Minimize": "0"}).start()
    client = Velumor(os.path.join(home, "client"), tcp_port=port).start()
    main = client.window(CLIENT)
    client.type("text", "IP address", "127.0.0.1", main)
    client.press("Connect", main)
    wait(lambda: find_all(main, "label", "Connected !"), "Connected ! in the client",
         timeout=20)
    client.type("text", "Output value", "9", main)
    remote = client.node("panel", "Remote Data port", main)
    client.press("Set", remote)
    wait(lambda: server.port() == 9, "the server's port to hold 9")
    server.stop()
    return client, server


class Broker:
    """Debian's mosquitto on a free loopback port with its own configuration."""

    def __init__(self, home):
        os.makedirs(home, exist_ok=True)
        binary = shutil.which("mosquitto", path="/usr/sbin:/usr/local/sbin:" +
                              os.environ.get("PATH", ""))
        if not binary:
            raise JourneyFailed("mosquitto is not installed (Debian package mosquitto)")
        self.port = free_port()
        conf = os.path.join(home, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write("listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n"
                    "set_tcp_nodelay true\nuser root\n" % self.port)
        self.log = open(os.path.join(home, "mosquitto.log"), "ab")
        self.process = subprocess.Popen([binary, "-c", conf], stdout=self.log,
                                        stderr=subprocess.STDOUT)
        wait(self.listening, "mosquitto on port %d" % self.port)
        self.url = "mqtt://127.0.0.1:%d" % self.port

    def listening(self):
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", self.port)) == 0

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(5)


class Headless(Velumor):
    """A copy without windows: nothing on the accessibility bus to wait for."""

    def start(self):
        command = [APP, "--settings", self.settings_file, "--port-backend", "sim",
                   "--sim-state", self.sim, "--tcp-port", str(self.tcp_port),
                   "--headless"] + self.args
        self.log = open(os.path.join(self.home, "velumor.log"), "ab")
        self.process = subprocess.Popen(command, stdout=self.log, stderr=subprocess.STDOUT)
        return self


def client_window_drives_a_station_through_the_broker(home):
    broker = Broker(os.path.join(home, "broker"))
    far = Headless(os.path.join(home, "far"), "--server", "--mqtt", broker.url,
                   "--station", "far").start()
    client = Velumor(os.path.join(home, "client"), "--client", "--mqtt", broker.url,
                     "--station", "near").start()
    main = client.window(CLIENT)
    stations = client.node("list", "Stations", main)

    def far_row():
        rows = [n for n in find_all(stations, "list item", None)
                if n.name.startswith("far  online")]
        return rows[0] if rows else None
    row = wait(far_row, "the station far in the list", timeout=30)
    # A double-click on the row, as a person chooses it.
    box = row.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(box.x + box.width // 2),
                    str(box.y + box.height // 2), "click", "--repeat", "2", "--delay", "80",
                    "1"], check=True)
    wait(lambda: find_all(main, "label", "Connected to far via MQTT"),
         "Connected to far via MQTT in the client", timeout=20)
    client.type("text", "Output value", "9", main)
    remote = client.node("panel", "Remote Data port", main)
    client.press("Set", remote)
    wait(lambda: far.port() == 9, "the far station's port to hold 9", timeout=20)
    wait(lambda: far_row() is not None and far_row().name == "far  online  data 9",
         "the list to show data 9")
    return client, far, broker


def set_a_value_on_the_local_port(home):
    client = Velumor(home).start()
    main = client.window(CLIENT)
    client.type("text", "Output value", "129", main)
    local = client.node("panel", "Local Data port", main)
    client.press("Set", local)
    wait(lambda: client.port() == 129, "the port to hold 129")
    return client


def script_runs_and_saves(home):
    script = os.path.join(home, "blink.kmp")
    os.makedirs(home, exist_ok=True)
    with open(script, "wb") as f:
        f.write(b"DEC 3P\r\n")
    client = Velumor(home, script).start()
    main = client.window(CLIENT)
    wait(lambda: client.port() == 3, "the command-line script to write 3")
    client.type("text", "Script", "DEC 6P\r\n", main)
    # A script named on the command line has no save name yet: Save asks for one.
    client.menu("Save", main)
    dialog = client.window("Save As")
    client.save_in(dialog, script)
    client.press("Yes")  # "blink.kmp already exists. Do you want to replace it?"
    client.no_window("Save As")
    wait(lambda: open(script, "rb").read() == b"DEC 6P\r\n", "the file saved byte for byte")
    client.press("Start/Stop", main)
    wait(lambda: client.port() == 6, "the edited script to write 6")
    return client


def unsaved_script_asks_before_it_is_replaced(home):
    client = Velumor(home).start()
    main = client.window(CLIENT)
    # An untouched box is replaced at once.
    client.menu("New", main)
    client.window("Untitled - " + CLIENT)
    client.type("text", "Script", "DEC 5P\r\n", main)
    main = client.window("Untitled* - " + CLIENT)
    client.menu("New", main)
    client.answer("Velumor", "Cancel")
    client.no_window("Velumor")
    if "DEC 5P" not in client.text("text", "Script", main):
        raise JourneyFailed("Cancel lost the typed script")
    client.press("Diagnostic", main)
    client.answer("Velumor", "Discard")
    wait(lambda: "# loop led" in client.text("text", "Script", main), "the diagnostic script")
    wait(lambda: client.port() not in (0, 5), "the diagnostic switching the outputs")
    client.press("Start/Stop", main)
    # Save writes the typing before Open replaces it.
    saved = os.path.join(home, "typed.kmp")
    client.type("text", "Script", "DEC 7P\r\n", main)
    client.menu("Open...", client.window(CLIENT))
    client.answer("Velumor", "Save")
    dialog = client.window("Save As")
    client.save_in(dialog, saved)
    client.no_window("Save As")
    wait(lambda: os.path.exists(saved) and open(saved, "rb").read() == b"DEC 7P\r\n",
         "the typed script saved")
    client.press("Cancel", client.window("Open"))
    client.no_window("Open")
    return client


def wrong_password_is_said_in_the_client(home):
    port = free_port()
    server = Velumor(os.path.join(home, "server"), "--server", tcp_port=port,
                     settings={"Start Minimize": "0"})
    subprocess.run([APP, "--settings", server.settings_file, "--set-password"],
                   input="s3cret\n", text=True, capture_output=True, check=True)
    server.start()
    client = Velumor(os.path.join(home, "client"), tcp_port=port).start()
    main = client.window(CLIENT)
    client.type("text", "IP address", "127.0.0.1", main)
    client.type("password text", "Password", "wrong", main)
    client.press("Connect", main)
    said = "The server closed the connection before accepting the password"
    wait(lambda: find_all(main, "label", said), "'%s' in the client" % said, timeout=30)
    if find_all(main, "label", "Connected !"):
        raise JourneyFailed("a wrong password shown as connected")
    return client, server


def keyboard_reaches_every_control(home):
    client = Velumor(home).start()
    main = client.window(CLIENT)
    script = client.node("text", "Script", main)
    script.queryComponent().grabFocus()
    wait(lambda: script.getState().contains(pyatspi.STATE_FOCUSED), "the focus in the script")
    # Tab types a tab; Ctrl+Tab leaves the box forwards, to Step, Record, Fix, Diagnostic.
    subprocess.run(["xdotool", "key", "ctrl+Tab"], check=True)
    wait(lambda: not script.getState().contains(pyatspi.STATE_FOCUSED),
         "Ctrl+Tab to leave the script box")
    if "\t" in client.text("text", "Script", main):
        raise JourneyFailed("Ctrl+Tab typed a tab")
    reached = set()
    for _ in range(12):
        node = client.focused(main)
        if node is not None:
            reached.add(node.name)
        if {"Step", "Record", "Diagnostic"} <= reached:
            break
        subprocess.run(["xdotool", "key", "Tab"], check=True)
        time.sleep(0.2)
    if not {"Step", "Record", "Diagnostic"} <= reached:
        raise JourneyFailed("Tab after the script box reached only %s" % sorted(reached))
    # The settings: a dialog showing the mode the program starts in, Alt keys, Esc.
    client.menu("Setting", main)
    setting = client.window("Setting")
    if setting.getRoleName() != "dialog":
        raise JourneyFailed("the settings window is a '%s'" % setting.getRoleName())
    if not client.node("radio button", "Startup as Client", setting).getState().contains(
            pyatspi.STATE_CHECKED):
        raise JourneyFailed("Startup Option 1 does not show the client start")
    subprocess.run(["xdotool", "key", "alt+s"], check=True)
    wait(lambda: client.node("radio button", "Startup as Server", setting).getState()
         .contains(pyatspi.STATE_CHECKED), "Alt+S to choose Startup as Server")
    subprocess.run(["xdotool", "key", "Escape"], check=True)
    client.no_window("Setting")
    if client.setting("Start Server") not in (None, "", "0"):
        raise JourneyFailed("Esc saved the settings")
    return client


def tray_restores_a_minimized_window(home):
    client = Velumor(home).start()
    main = client.window(CLIENT)
    client.menu("Minimize", main)
    client.no_window(CLIENT)
    click_tray_icon(double=True)
    client.window(CLIENT)
    # Minimized with the title bar's button this time.
    wid = subprocess.run(["xdotool", "search", "--sync", "--pid", str(client.process.pid),
                          "--name", CLIENT], capture_output=True, text=True).stdout.split()
    subprocess.run(["xdotool", "windowminimize", wid[0]], check=True)
    client.no_window(CLIENT)
    click_tray_icon(double=True)
    client.window(CLIENT)
    # Hidden again, and shown through the tray icon's menu.
    client.menu("Minimize", client.window(CLIENT))
    client.no_window(CLIENT)
    click_tray_icon(button=3)
    time.sleep(0.5)
    # The tray menu's first item, "Show", chosen with the keyboard.
    subprocess.run(["xdotool", "key", "Down", "Return"], check=True)
    client.window(CLIENT)
    return client


def timing_view_shows_a_run_and_exports_it(home):
    client = Velumor(home).start()
    main = client.window(CLIENT)
    client.menu("Timing View", main)
    # The view's own controls show it is there.
    client.node("push button", "Zoom in", main)
    client.tick("Line marks", True, main)
    wait(lambda: client.setting("TimingView") == "1", "TimingView=1 in the file")
    client.type("text", "Script", "DEC 5P\r\nSLEEP 200MS\r\nDEC 10P\r\n", main)
    client.press("Start/Stop", main)
    wait(lambda: client.port() == 10, "the script to write 10")
    vcd = os.path.join(home, "run.vcd")
    client.menu("Export Timing...", main)
    dialog = client.window("Export Timing")
    # Lines only, the form sigrok-cli on Debian 12 reads to the end, is the first choice.
    wait(lambda: next(c for c in find_all(dialog, "combo box", None)
                      if c.name == "Value Change Dump (*.vcd)"), "the lines-only file type")
    client.save_in(dialog, vcd)
    client.no_window("Export Timing")
    wait(lambda: os.path.exists(vcd), "the timing file")
    if shutil.which("sigrok-cli") is None:
        return client
    # Read back by sigrok: D0 and D2 high (5), then D1 and D3 (10) 200 ms later.
    out = subprocess.run(["sigrok-cli", "-I", "vcd:downsample=100", "-i", vcd, "-O", "csv"],
                         capture_output=True, text=True)
    if out.returncode != 0:
        raise JourneyFailed("sigrok-cli could not read the file: " + out.stderr)
    names, seen = [], []
    for line in out.stdout.splitlines():
        if line.startswith("; Channels"):
            names = [n.strip() for n in line.split(":", 1)[1].split(",")]
        elif line[:1] in ("0", "1") and names:
            levels = line.split(",")
            byte = sum(int(levels[names.index("D%d" % i)]) << i for i in range(8))
            if not seen or seen[-1] != byte:
                seen.append(byte)
    if seen[-2:] != [5, 10] or len(seen) > 3:
        raise JourneyFailed("the file holds the bytes %s, expected 5 then 10 last" % seen)
    return client


def click_tray_icon(button=1, double=False):
    # The tray (see start_desktop) sits at the bottom left; its first icon is the program's.
    height = int(subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True,
                                text=True).stdout.split()[1])
    subprocess.run(["xdotool", "mousemove", "12", str(height - 16), "click", "--repeat",
                    "2" if double else "1", "--delay", "80", str(button)], check=True)


JOURNEYS = [
    every_menu_item_opens_its_window,
    settings_take_effect_after_restart,
    exit_asks_first,
    mode_switch_both_ways,
    set_a_value_on_the_local_port,
    script_runs_and_saves,
    client_window_drives_server_window,
    client_window_drives_a_station_through_the_broker,
    tray_restores_a_minimized_window,
    timing_view_shows_a_run_and_exports_it,
    unsaved_script_asks_before_it_is_replaced,
    wrong_password_is_said_in_the_client,
    keyboard_reaches_every_control,
]


def readme_screenshots(home, out):
    """The README's pictures: whole 1366x768 screens, so they show the windows fit."""
    def shot(name):
        time.sleep(1.0)
        subprocess.run(["import", "-window", "root", os.path.join(out, name)], check=True)

    port = free_port()
    server = Velumor(os.path.join(home, "server"), "--server", tcp_port=port,
                     settings={"Start Minimize": "0"}).start()
    client = Velumor(os.path.join(home, "client"), tcp_port=port).start()
    try:
        main = client.window(CLIENT)
        client.type("text", "IP address", "127.0.0.1", main)
        client.press("Connect", main)
        wait(lambda: find_all(main, "label", "Connected !"), "Connected !", timeout=20)
        client.type("text", "Output value", "128", main)
        client.press("Set", client.node("panel", "Remote Data port", main))
        client.press("Check", client.node("panel", "Remote Data port", main))
        client.press("Diagnostic", main)
        subprocess.run(["xdotool", "search", "--sync", "--pid", str(client.process.pid),
                        "--name", CLIENT, "windowactivate"], check=False)
        shot("client-window.png")
        subprocess.run(["xdotool", "search", "--sync", "--pid", str(server.process.pid),
                        "--name", SERVER, "windowactivate"], check=False)
        shot("server-window.png")
        client.menu("Setting", main)
        client.window("Setting")
        shot("settings-window.png")
        client.press("Cancel", client.window("Setting"))
        client.menu("Scan IP...", main)
        client.window("Scan  IP  ")
        shot("scanner-window.png")
    finally:
        client.stop()
        server.stop()


def start_desktop(log):
    """The accessibility bus, a window manager and a tray, as a small desktop has."""
    started = []
    for command in (["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                    ["openbox"],
                    ["trayer", "--edge", "bottom", "--align", "left", "--height", "32",
                     "--widthtype", "pixel", "--width", "200", "--SetDockType", "true",
                     "--SetPartialStrut", "true"]):
        started.append(subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT))
        time.sleep(0.5)
    return started


def screenshot(name):
    os.makedirs(SHOTS, exist_ok=True)
    path = os.path.join(SHOTS, name + ".png")
    subprocess.run(["import", "-window", "root", path], stderr=subprocess.DEVNULL)
    return path


def main():
    # Stopped from outside (run.sh on a time-out): leave through the finally blocks, which
    # end the copies and the desktop.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    wanted = set(sys.argv[1:])
    work = tempfile.mkdtemp(prefix="velumor-journeys-")
    log = open(os.path.join(work, "desktop.log"), "wb")
    desktop = start_desktop(log)
    if len(sys.argv) == 3 and sys.argv[1] == "--screenshots":
        try:
            readme_screenshots(os.path.join(work, "shots"), os.path.abspath(sys.argv[2]))
        finally:
            for process in reversed(desktop):
                process.terminate()
            shutil.rmtree(work, ignore_errors=True)
        return 0
    passed = failed = 0
    try:
        for journey in JOURNEYS:
            name = journey.__name__
            if wanted and name not in wanted:
                continue
            home = os.path.join(work, name)
            started = time.monotonic()
            copies = []
            try:
                result = journey(home)
                copies = list(result) if isinstance(result, tuple) else [result]
                print("PASS   %s (%.1f s)" % (name, time.monotonic() - started), flush=True)
                passed += 1
            except Exception as error:
                shot = screenshot(name)
                print("FAIL!  %s: %s\n       screenshot: %s" % (name, error, shot), flush=True)
                if not isinstance(error, JourneyFailed):
                    traceback.print_exc()
                for log_file in sorted(_logs(home)):
                    print("       --- %s\n%s" % (log_file, open(log_file, errors="replace")
                                                   .read()[-2000:]))
                failed += 1
            finally:
                for copy in copies:
                    copy.stop()
                _stop_strays(home)
    finally:
        for process in reversed(desktop):
            process.terminate()
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 and passed > 0 else 1


def _logs(home):
    for root, _, files in os.walk(home):
        for f in files:
            if f == "velumor.log":
                yield os.path.join(root, f)


def _stop_strays(home):
    # A journey that failed half-way leaves its copies running: end them by their
    # settings file, which only they use.
    out = subprocess.run(["pgrep", "-f", home], capture_output=True, text=True).stdout
    for pid in out.split():
        try:
            os.kill(int(pid), 15)
        except OSError:
            pass


if __name__ == "__main__":
    sys.exit(main())
