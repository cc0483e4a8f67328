#pragma once

#include <QMainWindow>

class Port;

// Shown until the main windows exist: says which port is in use.
class PlaceholderWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit PlaceholderWindow(Port& port, QWidget* parent = nullptr);
};
