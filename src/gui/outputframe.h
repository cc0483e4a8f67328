#pragma once

#include "ui_outputframe.h"

#include <QGroupBox>

class PortPanel;
class QCheckBox;

// Frame2 "Pin 2-9": the eight output boxes, the value box and Clear; the client also
// shows the value box in binary.
class OutputFrame : public QGroupBox {
    Q_OBJECT
public:
    explicit OutputFrame(QWidget* parent = nullptr);

    // The server has no binary view of the value box and no typing filter.
    void bind(PortPanel& panel);

    QCheckBox* check(int index) const { return m_checks[size_t(index)]; }
    QLineEdit* valueBox() const { return ui.TxtLptmain; }

private:
    Ui::OutputFrame ui;
    std::array<QCheckBox*, 8> m_checks{};
};
