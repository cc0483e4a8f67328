#pragma once

#include "ui_localdataframe.h"

#include <QGroupBox>

class PortPanel;

// Frame3 "Local Data port" of the client window: Set, Reset, Check and the data
// register in decimal and binary. The server window has these rows in its Frame1.
class LocalDataFrame : public QGroupBox {
    Q_OBJECT
public:
    explicit LocalDataFrame(QWidget* parent = nullptr);
    void bind(PortPanel& panel);

private:
    Ui::LocalDataFrame ui;
};
