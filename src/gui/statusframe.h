#pragma once

#include "ui_statusframe.h"

#include <QGroupBox>

class PortPanel;

// Frame5 "Local Status Port  ": the status register in decimal and the auto-check box.
class StatusFrame : public QGroupBox {
    Q_OBJECT
public:
    explicit StatusFrame(QWidget* parent = nullptr);
    void bind(PortPanel& panel);

private:
    Ui::StatusFrame ui;
};
