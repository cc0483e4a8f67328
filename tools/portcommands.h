/*
 * Three inline functions return fixed text and need no setup. velumor-docgen places description()
 * in the manual page's DESCRIPTION section and uses names() as the word list of the completion
 * script.
 */
#pragma once

#include <QString>
#include <QStringList>

// velumor-port's commands as its help, manual page and shell completion show them.
namespace portcommands {

// The text is laid out with explicit newlines and indentation. The manual page keeps that layout,
// so the line breaks here are what readers see.
inline QString description() {
    return QStringLiteral(
        "Reads and writes the parallel port through velumor's port backends.\n\n"
        "Commands:\n"
        "  read ADDR          print the byte at ADDR in decimal, alone on a line\n"
        "  write ADDR VALUE   write VALUE (0..255, decimal or 0x81) to ADDR\n"
        "  backend            print the backend in use and what it drives\n"
        "  pins               the data byte (decimal and binary) and input pins 10, 11, 12,\n"
        "                     13, 15 (grounded = active, or open) of the port the client\n"
        "                     window selects from the settings\n"
        "  sim-ports [ADDR...]  the simulated port only: with addresses, the data registers\n"
        "                     where ports exist from now on (e.g. 0x378 0x278); without,\n"
        "                     the list. Other addresses read 255 and ignore writes.\n"
        "  doctor             what this machine offers for parallel ports and what to do,\n"
        "                     one finding a line; exit code 0 when a real port is usable,\n"
        "                     1 when velumor would run on the simulated port; it lists\n"
        "                     USB relay boards too, with their serials and access\n\n"
        "The gpio backend (--gpio-chip, --gpio-lines) answers at 378h/379h like LPT1; the\n"
        "doctor also lists the GPIO chips with their lines and who holds them.\n"
        "ADDR: 0x378, 378h, &H378 or 888. On the simulated port, writing a status register\n"
        "(379h for LPT1) switches the simulated inputs.\n"
        "Options come before the command. A bad option, address, value or command writes\n"
        "nothing and exits with code 2.");
}

// One line listing every command with its arguments, separated by |.
inline QString synopsis() {
    return QStringLiteral("read ADDR | write ADDR VALUE | backend | pins | sim-ports [ADDR...] | "
                          "doctor");
}

// These words must match the commands in description(). The generated completion offers them and
// stops completing once one of them is on the command line.
inline QStringList names() {
    return {QStringLiteral("read"), QStringLiteral("write"),     QStringLiteral("backend"),
            QStringLiteral("pins"), QStringLiteral("sim-ports"), QStringLiteral("doctor")};
}

} // namespace portcommands
