/*
 * A group box of the main output port that is kept in step with a PortPanel in both directions. It
 * holds eight bit check boxes, a three-character value box, a clear button and, in the client
 * window only, the binary display. bind copies the panel's state into the controls and connects
 * each direction.
 */
#include "gui/outputframe.h"

#include "gui/typinglimit.h"
#include "gui/viewbinding.h"
#include "app/portpanel.h"

OutputFrame::OutputFrame(QWidget* parent) : QGroupBox(parent) {
    ui.setupUi(this);
    m_checks = {ui.Check1, ui.Check2, ui.Check3, ui.Check4,
                ui.Check5, ui.Check6, ui.Check7, ui.Check8};
    viewbinding::useFixedFont(ui.lblBinaryMain);
}

void OutputFrame::bind(PortPanel& panel) {
    const bool client = panel.role() == PortPanel::Role::Client;
    for (int i = 0; i < 8; ++i) {
        QCheckBox* box = m_checks[size_t(i)];
        box->setChecked(panel.check(i));
        connect(box, &QCheckBox::toggled, &panel, [&panel, i](bool on) { panel.setCheck(i, on); });
    }
    connect(&panel, &PortPanel::checksChanged, this, [this, &panel] {
        for (int i = 0; i < 8; ++i) {
            // Blocked so that setting the box from the panel does not send toggled back into
            // setCheck.
            const QSignalBlocker blocker(m_checks[size_t(i)]);
            m_checks[size_t(i)]->setChecked(panel.check(i));
        }
    });

    // Three characters for typing; whatever the panel holds is shown whole.
    new TypingLimit(ui.TxtLptmain, 3,
                    client ? TypingLimit::CharFilter(&PortPanel::acceptsTypedCharacter)
                           : TypingLimit::CharFilter());
    ui.TxtLptmain->setText(panel.valueText());
    // Every change counts, typed or set by assistive technology; afterwards the box shows
    // what the panel holds ("07" typed before a held "7" shows "7").
    connect(ui.TxtLptmain, &QLineEdit::textChanged, &panel, [this, &panel](const QString& text) {
        panel.setValueText(text);
        // The panel may normalise what was typed; the box is then rewritten with the caret clamped
        // to the new length, so caret 2 in "07" becomes caret 1 in "7".
        if (ui.TxtLptmain->text() != panel.valueText()) {
            const int caret = ui.TxtLptmain->cursorPosition();
            ui.TxtLptmain->setText(panel.valueText());
            ui.TxtLptmain->setCursorPosition(qMin(caret, ui.TxtLptmain->text().size()));
        }
    });
    connect(&panel, &PortPanel::valueTextChanged, ui.TxtLptmain, [this](const QString& text) {
        // Compared first, so an unchanged value does not fire textChanged and loop back into
        // setValueText.
        if (ui.TxtLptmain->text() != text)
            ui.TxtLptmain->setText(text);
    });
    connect(ui.Cmdclear, &QPushButton::clicked, &panel, &PortPanel::clear);

    if (client) {
        viewbinding::showProperty(panel, &PortPanel::valueBinary, &PortPanel::valueBinaryChanged,
                                  ui.lblBinaryMain);
    } else {
        // The server window drops the binary label, and the member is nulled so that later code
        // sees it as gone.
        delete ui.lblBinaryMain;
        ui.lblBinaryMain = nullptr;
    }
}
