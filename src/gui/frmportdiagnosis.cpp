/*
 * Shows the port doctor's report for the port the program is using. showWindow keeps one window,
 * stores whether the server window asked, and always reruns checkAgain. checkAgain gathers what
 * the port's backend reveals into PortDoctor::Options and replaces the text with a new report; the
 * Check again button reruns it.
 */
#include "frmportdiagnosis.h"

#include "app/portdoctor.h"
#include "frmcommon.h"
#include "hw/port.h"
#include "hw/sim/simbackend.h"
#ifdef VELUMOR_HAVE_GPIOD
#include "hw/gpio/gpiodevice.h"
#endif
#include "base/tcpendpoint.h"
#include "hw/lineregisters.h"
#include "hw/serialrelay/serialrelaydevice.h"
#include "ui_frmportdiagnosis.h"

#include <QPointer>

namespace {
QPointer<FrmPortDiagnosis> g_window;
}

FrmPortDiagnosis::FrmPortDiagnosis(Port& port, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::frmPortDiagnosis>()), m_port(port) {
    m_ui->setupUi(this);
    setWindowIcon(frm::programIcon());
    connect(m_ui->cmdCheckAgain, &QPushButton::clicked, this, &FrmPortDiagnosis::checkAgain);
    connect(m_ui->cmdOK, &QPushButton::clicked, this, &QWidget::close);
}

FrmPortDiagnosis::~FrmPortDiagnosis() = default;

FrmPortDiagnosis* FrmPortDiagnosis::showWindow(QWidget* near, Port& port, bool serving) {
    FrmPortDiagnosis* window =
        frm::showOne(g_window, near, [&port] { return new FrmPortDiagnosis(port); });
    // Set before the check, because checkAgain reads m_serving; a reused window takes the latest
    // caller's value.
    window->m_serving = serving;
    window->checkAgain();
    return window;
}

void FrmPortDiagnosis::checkAgain() {
    PortDoctor::Options options;
    options.survey.tcpPort = TcpEndpoint::defaultPort();
    options.inUse = QStringLiteral("%1: %2").arg(m_port.backendName(), m_port.backendDescription());
    // Only the backend named ppdev is reported as holding the ports.
    options.holdsPorts = m_port.backendName() == QLatin1String("ppdev");
    options.serving = m_serving;
    // A simulated backend names its own state file; otherwise the report shows the file the
    // environment would pick, found with empty strings for both arguments.
    if (auto* sim = dynamic_cast<SimBackend*>(&m_port.backend()))
        options.simStateFile = sim->stateFile();
    else
        options.simStateFile = portOptionsFromEnvironment(QString(), QString()).simStateFile;
    // Relay and gpio details come only from the device behind a LineRegisterView; any other
    // backend leaves those options unset.
    if (auto* view = dynamic_cast<LineRegisterView*>(&m_port.backend())) {
        if (auto* relay = dynamic_cast<SerialRelayDevice*>(&view->device())) {
            options.serialRelay = relay->path();
            options.serialRelayChannels = relay->channels();
        }
    }
#ifdef VELUMOR_HAVE_GPIOD
    if (auto* view = dynamic_cast<LineRegisterView*>(&m_port.backend())) {
        if (auto* gpio = dynamic_cast<GpioDevice*>(&view->device()))
            options.gpioChip = gpio->chipName();
    }
#endif
    m_ui->txtFindings->setPlainText(PortDoctor(options).report());
}
