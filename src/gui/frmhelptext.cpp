/*
 * Holds the quick-help text as one raw string literal, returned by FrmHelp::helpText and shown in
 * a fixed-width box whose width FrmHelp sizes to the longest line. The delimiter help lets the
 * text hold quotes, backslashes and parentheses without escaping; only the sequence )help" would
 * end it early. Tables are aligned with spaces, so their columns line up only in a fixed-width
 * font. A line longer than the rest widens the whole dialog.
 */
#include "frmhelp.h"

// clang-format off
// The quick help, plain text for a fixed-width view. Lines stay within 78 columns.
QString FrmHelp::helpText() {
    // The text starts right after the opening parenthesis, so its first line is the title with no
    // leading newline. It ends with a newline, so splitting on newlines gives a last empty line
    // that measures zero width. The figures in it (TCP port 692, check intervals, status values,
    // option names) are plain text, not read from the code they describe, so a change there has to
    // be copied here by hand. QStringLiteral builds the string at compile time, which suits the
    // constructor calling helpText twice.
    return QStringLiteral(R"help(TOVEK VELUMOR  -  Quick Help

Velumor switches electrical loads and reads contacts through the parallel
(printer, LPT) port of a PC. The eight data lines D0 to D7 (connector pins 2
to 9) are outputs; five status lines (pins 10, 11, 12, 13 and 15) are inputs
that you switch by connecting them to ground (pins 18 to 25). You can set the
outputs by hand, watch the inputs, run small scripts that switch outputs in
timed sequences and react to inputs, and drive the port of another PC over
the network.

WARNING: the port pins carry logic levels only (about 5 V, a few mA). Loads
must be driven through a proper interface such as those shown under the
Circuits menu. Building and wiring such circuits needs knowledge of
electronics; mains voltage can kill. Keep mains wiring isolated at all times.


HOW TO USE THIS PROGRAM
=======================

Connect Direct
--------------
Tick the boxes "D0 (Pin2)" to "D7 (Pin9)" or type a value from 0 to 255 in
the value box, then press "Set": the byte is written to the data register
and read back. "Reset" writes 0 to the port; "Clear" unticks the boxes and
sets the value box to 0 without writing. "Check" reads the port once; with
"Auto check local port timer on" it is read every 2 seconds (every 0.5
seconds in server mode). The connector drawing marks a grounded input pin
in yellow, and the local status value shows the status register in decimal:
127 means no input active, 63 pin 10, 95 pin 12, 111 pin 13, 119 pin 15
grounded (pin 11 reads inverted: 255 when it is high).

Connect Through Network
-----------------------
1. Install Velumor on both PCs.
2. On the PC whose port is to be driven (the remote one), choose "Connect
   as Server" (or set "Startup as Server" in the settings and start again).
   Start the server first; it waits for one client at a time.
3. On the controlling PC, in client mode, type the server's IP address and
   its password, then press "Connect". The status lamp turns green when the
   connection stands and the password was accepted.
4. The "Remote Data port" panel now drives the server's port: "Set" sends
   the value, "Reset" sends 0, "Check" asks for the server's data and status
   registers. Servers you have used are listed under "Server pc"; select
   one and press "Connect to" to reconnect.
The server listens on TCP port 692. Ports below 1024 need a privilege on
Linux: start both ends with the same other port, for example
    velumor --tcp-port 6920
(or set VELUMOR_TCP_PORT=6920), or allow the program once with
    sudo setcap cap_net_bind_service=+ep "$(command -v velumor)"

Without a parallel port
-----------------------
When no parallel port can be opened, Velumor uses a simulated port (the
window says so). "Port diagnosis" in the menu bar (or "velumor-port
doctor" in a shell) says why, and what to do: modules, group lp, the
printer driver lp, USB printer cables. Its registers live in a state file
that other programs can share, so you can watch the outputs and play the
inputs from a shell:
    velumor-port pins               the data byte and the five input pins
    velumor-port read 0x378         the data byte, in decimal
    velumor-port write 0x379 95     ground pin 12 of the simulated LPT1
    velumor-port backend            which port access is in use
"--port-backend sim|ppdev|direct|auto" chooses the port access.

Command line and headless use
-----------------------------
    velumor [script.kmp]            start and run the script at once
    velumor --headless [--server|--client] [script.kmp]
                                    run without any window, for example on
                                    a machine without a display
"--settings FILE" uses another settings file, "--port-log FILE" logs
every port write. Opening a .kmp file from the desktop starts Velumor with
it once "File Associate" has been pressed in the settings window.


KEY FUNCTION
============
Set                  write the value box to the data port
Reset                write 0 to the data port
Clear                untick the output boxes; the value box becomes 0
Check                read the data and status registers once
Start/Stop           run the script in the script box, or stop it
Continue             go on after a PAUSE line
Clear (script)       empty the script box
Diagnostic           run a demonstration that lights D0 to D7 in turn
Stop and Reexecute   (File menu) start the script again from its top
Insert Command...    (Edit menu) insert script commands from a palette
Connect / Disconnect connect to a server, or end the connection
Minimize             hide the window; the tray icon brings it back
Exit                 leave the program

Settings (menu "Setting", saved with OK, Cancel keeps the old ones)
  Startup as Client / Server   the mode at the next start
  Startup normal / minimize    start with the window shown, or in the tray
  Parallel Port Address        378h, 278h, 3BCh, or Auto Select
  Startup auto check ...       local auto check on at start (client)
  Hotkey                       the hot keys below
  Prompt me on exit            ask before leaving
  Server Password              the password clients must give (at most 8
                               characters; it is stored only as a hash;
                               leave the field alone to keep the old one)
  File Associate               open .kmp files from the desktop with Velumor

Hot keys (client mode, with "Hotkey" ticked)
  Keypad 0              write 0 to the local port
  Keypad 1 to 8         write 1, 2, 4, ... 128 (lines D0 to D7) to the port
  Keys 0 to 8           send the same values to the server, when connected
Hot keys also type into the field that has the focus.


PROGRAMMING SCRIPT
==================
One command per line, run from the top. Commands may be written in capital
or small letters, but must start in the first column.

Command            Example            What it does
-----------------  -----------------  ----------------------------------------
DEC value P        DEC 128P           write the value (0..255) to the port
SLEEP n S          SLEEP 2S           wait 2 seconds ("SLEEP 2" too)
SLEEP n MS         SLEEP 200MS        wait 200 milliseconds (10 ms at least)
IF INP iii ooo P   IF INP 119 255P    when the local status is 119, write 255
IF INR iii ooo P   IF INR 095 001P    the same with the server's status value
                                      (client mode, when connected)
{D0} .. {D7}       {D3}               put 1, 2, 4, .. 128 into the value box
                                      without writing the port
PAUSE              PAUSE              wait until Continue is pressed
{LOOP}             {LOOP}             start again from the first line
#                  # lights off       a comment, ignored
START IGNORE       START IGNORE       a marker only; the lines after it run
END IGNORE         END IGNORE         a marker only
END                END                end the program at once
Write IF values with three digits each ("IF INP 095 085P"). A line that
is not a command is skipped. A line whose number cannot be read (for
example "SLEEP 5M") stops the script with a message.


EDITOR HELP: DIAGNOSTICS, BREAKPOINTS, STEP
===========================================
The list under the script box names every line the program would not run as
meant, while you type; click a line of the list to go there, and "Fix" puts
in the suggested line. Click the margin left of a line to set a breakpoint
(click again to clear it): the run pauses before that line and "Continue"
goes on. "Step" runs one line and pauses again.


RECORDING
=========
In the client window, press "Record", then set the outputs by hand ("Set",
"Reset", the keypad hot keys). Press "Stop recording": the writes go into
the script at the caret as DEC lines, with SLEEP lines for the time between
them, ready to run again.


TIMING VIEW
===========
File > Timing View shows D0 to D7 and the input pins 10, 11, 12, 13 and 15
as traces over time, scrolling with the present. The wheel zooms, dragging
or Shift+wheel moves back in time (the view pauses); a click puts a cursor
that reads the time and every level. "Pause" holds the picture, "Live"
returns to the present, "Line marks" shows where each script line started.
File > Export Timing... writes what the view holds as a Value Change Dump
(.vcd) for GTKWave or PulseView; --vcd FILE records a whole run.


SAFE OUTPUTS
============
Setting > Safe Outputs: the "Safe output" byte is written when Velumor
ends, and also when it crashes or is killed (a small watchdog process
writes it); the "Power-on output" byte is written at start. Tick the boxes
to write the safe byte also when a script is stopped, or when the server
loses its client. Empty writes nothing. On the command line: --safe-output
and --power-on-output.


MQTT BROKER
===========
With a broker (Setting > MQTT Broker, or --mqtt URL --station NAME) this
station publishes its data and status bytes, outputs and inputs under
velumor/NAME/ and takes commands on velumor/NAME/data/set; Home Assistant
finds it by discovery. A client window lists the stations on the broker;
double-click one to drive it as the remote port, as a TCP server is driven.


PORT DIAGNOSIS
==============
The "Port diagnosis" menu item (velumor-port doctor on a console) lists what
this computer offers: the parallel ports the kernel knows and their
addresses, which driver or program holds each, whether you may open them
(group lp), USB relay boards and GPIO chips, and what to do when the port
cannot be used. The first line says which port this window drives.


VERSION HISTORY
===============
3.6.0   This version. Runs on Linux: real parallel ports through ppdev, a
        simulated port when there is none, the velumor-port tool, headless
        use, the TCP port chosen with --tcp-port, the server password kept
        as a hash, and .kmp files opened from the desktop.


EXAMPLE
=======
# Running light with a stop input.
# Each step lights one output for half a second.
DEC 1P
SLEEP 500MS
DEC 2P
SLEEP 500MS
DEC 4P
SLEEP 500MS
# When pin 15 is grounded (status 119), switch everything on and wait.
IF INP 119 255P
SLEEP 1S
# Begin again from the top.
{LOOP}


DISCLAIMER
==========
This program is provided as it is, without any warranty. You use it, and
build and connect any circuit, at your own risk. The authors are not liable
for any damage to persons, equipment or data that results from its use.
Never work on mains wiring while it is connected.
)help");
}
// clang-format on
