#pragma once

#include "port/portpanel.h"

#include <QObject>
#include <QWidget>

class QAbstractButton;

// Small pieces shared by the panels of both main windows: a widget shows one text
// property of the port panel, the data rows run Set / Reset / Check.
namespace viewbinding {

// Bit patterns read best in a fixed-width font.
void useFixedFont(QWidget* target);

// Puts text into a label or a line edit.
void showText(QWidget* target, const QString& text);

// target shows (panel.*get)() now and after every signal.
template <typename Signal>
void showProperty(PortPanel& panel, QString (PortPanel::*get)() const, Signal changed,
                  QWidget* target) {
    showText(target, (panel.*get)());
    QObject::connect(&panel, changed, target,
                     [&panel, get, target] { showText(target, (panel.*get)()); });
}

// The local data port: Set, Reset and Check, the data register in decimal and binary.
struct DataControls {
    QAbstractButton* set;
    QAbstractButton* reset;
    QAbstractButton* check;
    QWidget* decimal; // lblGetinput
    QWidget* binary;  // lblBinary1 (client) / txtBinary (server)
};
void bindDataControls(PortPanel& panel, const DataControls& controls);

// The data and status register addresses, "&H378" / "&H379".
void bindPortAddress(PortPanel& panel, QWidget* data, QWidget* status);

} // namespace viewbinding
