#pragma once

#include <QWidget>
#include <memory>

class Port;

namespace Ui {
class frmPortDiagnosis;
}

// "Port diagnosis": the port doctor's findings for this computer, read-only.
class FrmPortDiagnosis : public QWidget {
    Q_OBJECT
public:
    explicit FrmPortDiagnosis(Port& port, QWidget* parent = nullptr);
    ~FrmPortDiagnosis() override;

    // One window, brought forward if open; its findings are taken afresh. serving: the
    // window that asks is the server window (it may listen on the TCP port itself).
    static FrmPortDiagnosis* showWindow(QWidget* near, Port& port, bool serving);

    // Asks the doctor again and shows what it says.
    void checkAgain();

private:
    std::unique_ptr<Ui::frmPortDiagnosis> m_ui;
    Port& m_port;
    bool m_serving = false;
};
