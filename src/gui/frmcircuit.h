#pragma once

#include "frmcircuitschematic.h"

#include <QWidget>

// The three circuit windows ("frmCircuit1" to "frmCircuit3"): a schematic of one way to
// connect a load to a port pin, an explanation where there is one, and "Ok".
class FrmCircuit : public QWidget {
    Q_OBJECT
public:
    using Kind = CircuitSchematic::Kind;

    explicit FrmCircuit(Kind kind, QWidget* parent = nullptr);

    // What mnuCircuit1..3 of the client window do: one window per circuit, brought
    // forward if open.
    static FrmCircuit* showWindow(Kind kind, QWidget* near);

    static QString caption(Kind kind);
    // The explanation shown under the schematic; "" for none.
    static QString explanation(Kind kind);

    CircuitSchematic* schematic() const { return m_schematic; }

private:
    CircuitSchematic* m_schematic;
};
