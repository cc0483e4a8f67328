/*
 * Builds and shows the circuit windows. Each window stacks a CircuitSchematic, an optional
 * read-only explanation and an "Ok" button that closes it. caption and explanation choose the
 * texts per Kind. showWindow keeps one guarded window per Kind, so different circuits can be open
 * side by side while a repeated request brings the open one forward.
 */
#include "frmcircuit.h"

#include "frmcommon.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// One slot per Kind, indexed through slot(); a slot goes null when its window is deleted on close.
QPointer<FrmCircuit> g_windows[3];

// Kind values start at 1, so RelayDriver 1 maps to slot 0 and SolidStateRelay 3 to slot 2.
int slot(FrmCircuit::Kind kind) {
    return static_cast<int>(kind) - 1;
}
} // namespace

QString FrmCircuit::caption(Kind kind) {
    switch (kind) {
    case Kind::RelayDriver:
        return QStringLiteral("Circuit with Opto Isolation  -    9VDC to 24VDC");
    case Kind::OptoTriac:
        return QStringLiteral(
            "Circuit with Opto Isolation Triac MOC3041     -     110VAC to 240VAC");
    case Kind::SolidStateRelay:
        break;
    }
    // Reached by SolidStateRelay through the break, and by any value outside the listed cases.
    return QStringLiteral(
        "Circuit with Opto Isolation Solid State Relay     -    110VAC to 240VAC");
}

QString FrmCircuit::explanation(Kind kind) {
    switch (kind) {
    case Kind::RelayDriver:
        return QStringLiteral(
            "A port pin gives about 5 V and a few milliamperes: enough for an LED, not for a "
            "relay. Here the pin lights the LED inside the 4N25 opto-isolator through R1 "
            "(1k limits the current to about 3 mA). The light switches on the 4N25's "
            "phototransistor, which feeds base current through R2 (4.7k) into T1, a 2N2222A; "
            "T1 then carries the relay coil's current from the +12 V supply. D1 (1N4001) "
            "across the coil takes the voltage spike when the coil is switched off and "
            "protects T1.\n\n"
            "The relay side has its own supply (9 V to 24 V with a relay coil of that "
            "voltage) and its own ground: do not connect the external circuit ground to the "
            "port's ground, or the isolation is lost. One such circuit per data pin, D0 to "
            "D7 (pins 2 to 9); the port's ground is any of pins 18 to 25.");
    case Kind::OptoTriac:
        return QStringLiteral(
            "The MOC3041 is an opto-isolated triac driver with zero-crossing detection: the "
            "port pin lights its LED through R1 (1k), and it fires the power triac at the "
            "next zero crossing of the mains voltage, which keeps switching interference "
            "low. R2 (360) limits the driver's current, R3 (330) keeps the triac's gate "
            "quiet when the driver is off, and R4 (39) with C1 (0.01 uF, 400 V) form a "
            "snubber that protects the triac when the load is inductive (motors, "
            "transformers). L is the load.\n\n"
            "DANGER: everything right of the MOC3041's LED carries mains voltage, the "
            "driver's output pins included. Build it on a board with wide gaps between the "
            "port side and the mains side, put it in a closed, earthed or insulated box, "
            "fuse the live wire, use a heat sink on the triac for loads above about 1 A, and "
            "never touch or change it while it is connected to the mains.");
    case Kind::SolidStateRelay:
        break;
    }
    // SolidStateRelay gets an empty text, so the constructor adds no text box under its schematic.
    return QString();
}

FrmCircuit::FrmCircuit(Kind kind, QWidget* parent)
    : QWidget(parent), m_schematic(new CircuitSchematic(kind, this)) {
    // Names the window after the Kind's number, for example OptoTriac gives "frmCircuit2".
    setObjectName(QStringLiteral("frmCircuit%1").arg(static_cast<int>(kind)));
    setWindowTitle(caption(kind));
    setWindowIcon(frm::programIcon());

    auto* layout = new QVBoxLayout(this);
    // With stretch 3 against the text's 1, the schematic takes three quarters of any spare height.
    layout->addWidget(m_schematic, 3);
    const QString text = explanation(kind);
    if (!text.isEmpty()) {
        auto* text1 = new QPlainTextEdit(text, this);
        text1->setObjectName(QStringLiteral("Text1"));
        text1->setReadOnly(true);
        text1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        text1->setMinimumHeight(120);
        layout->addWidget(text1, 1);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cmdOK = new QPushButton(QStringLiteral("Ok"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    buttons->addWidget(cmdOK);
    layout->addLayout(buttons);
    connect(cmdOK, &QPushButton::clicked, this, &QWidget::close);
}

FrmCircuit* FrmCircuit::showWindow(Kind kind, QWidget* near) {
    // The lambda captures kind by value and runs only when this kind's slot is empty.
    return frm::showOne(g_windows[slot(kind)], near, [kind] { return new FrmCircuit(kind); });
}
