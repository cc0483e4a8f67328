#pragma once

#include "app/portpanel.h"

#include <QObject>
#include <QWidget>

class QAbstractButton;

// Small pieces shared by the windows: a widget shows one text property of a core
// object, the data rows run Set / Reset / Check.
namespace viewbinding {

// Bit patterns read best in a fixed-width font.
void useFixedFont(QWidget* target);

// Puts text into a label or a line edit.
void showText(QWidget* target, const QString& text);

// target shows (object.*get)() now and after every signal.
template <typename Object, typename Signal>
void showProperty(Object& object, QString (Object::*get)() const, Signal changed, QWidget* target) {
    showText(target, (object.*get)());
    QObject::connect(&object, changed, target,
                     [&object, get, target] { showText(target, (object.*get)()); });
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
