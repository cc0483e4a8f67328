/*
 * Main window holding one label with the port backend's description, with a 24-pixel margin, under
 * a fixed title.
 */
#include "placeholderwindow.h"

#include "platform/port/port.h"

#include <QLabel>

PlaceholderWindow::PlaceholderWindow(Port& port, QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Tovek Velumor Version 3.6.0"));
    auto* label = new QLabel(QStringLiteral("Port: %1").arg(port.backendDescription()), this);
    label->setMargin(24);
    setCentralWidget(label);
}
