#include "gui/mainwindow.h"
#include "app/station.h"
#include "gui/frmabout.h"
#include "gui/frmhelp.h"
#include "gui/frmsetting.h"

#include "app/safeoutput.h"
#include "app/station.h"
#include "fleet/fleetstation.h"
#include "gui/appicon.h"
#include "platform/port/port.h"
#include "platform/tray.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>

MainWindow::MainWindow(Station& station, TrayIcon& tray, QWidget* parent)
    : QMainWindow(parent), m_station(station), m_tray(tray) {
    setWindowIcon(appicon::forMode(!station.isClient()));
}

MainWindow::~MainWindow() = default;

void MainWindow::setUpWindow(const WindowActions& a) {
    m_trayMenu = a.trayMenu;
    for (QAction* separator : a.separators)
        separator->setSeparator(true);
    connect(a.show, &QAction::triggered, this, &MainWindow::showNormalFromTray);
    connect(a.minimize, &QAction::triggered, this, &MainWindow::hideToTray);
    for (QAction* action : a.switchMode)
        connect(action, &QAction::triggered, this, &MainWindow::switchModeRequested);
    for (QAction* action : a.exit)
        connect(action, &QAction::triggered, this, &MainWindow::exitRequested);

    // Shown again from any state, minimized with the title bar's button too.
    connect(&m_tray, &TrayIcon::doubleClicked, this, &MainWindow::showNormalFromTray);
    connect(&m_tray, &TrayIcon::rightPressed, this, &MainWindow::popTrayMenu);

    // Which port this window drives, said plainly.
    Port& port = m_station.context().port;
    QString text = QStringLiteral("Port: %1").arg(m_station.portDescription());
    if (port.isSimulated())
        text += QStringLiteral(" \u2014 no parallel port is driven; click an input box on the "
                               "connector to switch that input");
    m_portLabel = new QLabel(text, this);
    m_portLabel->setObjectName(QStringLiteral("portBackend"));
    m_portLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_portLabel->setToolTip(text);
    // A long state-file path must not set the window's least width.
    m_portLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusBar()->addWidget(m_portLabel, 1);
    if (const OutputSafety* safety = m_station.context().safety;
        safety && !safety->statusText().isEmpty()) {
        auto* safe = new QLabel(safety->statusText(), this);
        safe->setObjectName(QStringLiteral("lblSafeStatus"));
        statusBar()->addPermanentWidget(safe);
    }
    if (FleetStation* fleet = m_station.fleet()) {
        auto* link = new QLabel(fleet->linkText(), this);
        link->setObjectName(QStringLiteral("lblBrokerLink"));
        connect(fleet, &FleetStation::linkTextChanged, link, &QLabel::setText);
        // Ignored commands and link changes, for a while where the port line stands.
        connect(fleet, &FleetStation::logLine, this,
                [this](const QString& line) { statusBar()->showMessage(line, 10000); });
        statusBar()->addPermanentWidget(link);
    }
    statusBar()->setSizeGripEnabled(false);
}

void MainWindow::allowClose() {
    m_closeAllowed = true;
    disconnect(&m_tray, nullptr, this, nullptr);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Left only through the menus; the title bar's close button does nothing.
    if (m_closeAllowed)
        event->accept();
    else
        event->ignore();
}

void MainWindow::hideToTray() {
    if (m_tray.available())
        hide();
    else
        showMinimized(); // hidden without a tray, the window could not be reached again
}

void MainWindow::showNormalFromTray() {
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::fitOnScreen() {
    const QScreen* screen = this->screen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    // The title bar is not ours to measure before the window is shown.
    const int titleBar = qMax(style()->pixelMetric(QStyle::PM_TitleBarHeight), 30);
    resize(size()
               .boundedTo(QSize(room.width(), room.height() - titleBar))
               .expandedTo(minimumSizeHint()));
}

void MainWindow::popTrayMenu(const QPoint& globalPos) {
    if (!m_trayMenu)
        return;
    const int width = m_trayMenu->sizeHint().width();
    m_trayMenu->popup(globalPos - QPoint(width, 0));
}

void MainWindow::bindInformationMenus(QAction* setting, QAction* about, QAction* help) {
    AppContext& context = m_station.context();
    connect(setting, &QAction::triggered, this,
            [this, &context] { FrmSetting::showWindow(this, context.settings, context.notifier); });
    connect(about, &QAction::triggered, this,
            [this, &context] { FrmAbout::showWindow(this, context.notifier); });
    connect(help, &QAction::triggered, this, [this] { FrmHelp::showWindow(this); });
}
