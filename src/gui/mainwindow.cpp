#include "gui/mainwindow.h"
#include "app/station.h"
#include "gui/frmabout.h"
#include "gui/frmhelp.h"
#include "gui/frmportdiagnosis.h"
#include "gui/frmsetting.h"

#include "app/safeoutput.h"
#include "app/station.h"
#include "base/tray.h"
#include "fleet/fleetstation.h"
#include "gui/appicon.h"
#include "hw/port.h"

#include "app/startup.h"
#include "base/notifier.h"
#include "base/settingsstore.h"
#include "gui/timingview.h"
#include "io/timingrecorder.h"
#include "io/vcdwriter.h"

#include <QAction>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QStyle>

namespace {

// A field of the status bar: one message, framed apart from its neighbours, shortened
// with "…" where the bar is too narrow for it and whole in its tool tip (and to a
// screen reader, which reads the label's text).
class StatusField : public QLabel {
public:
    StatusField(const QString& name, const QString& text, QWidget* parent) : QLabel(parent) {
        setObjectName(name);
        setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        setTextFormat(Qt::PlainText);
        showText(text);
    }
    void showText(const QString& text) {
        setText(text);
        setToolTip(text);
        updateGeometry();
    }
    QSize sizeHint() const override {
        const QMargins m = contentsMargins();
        return {fontMetrics().horizontalAdvance(text()) + m.left() + m.right() + 2 * margin() + 4,
                QLabel::sizeHint().height()};
    }
    QSize minimumSizeHint() const override {
        const QMargins m = contentsMargins();
        return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 4 + m.left() + m.right(),
                QLabel::minimumSizeHint().height()};
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QFrame::paintEvent(event);
        QPainter p(this);
        const QRect room = contentsRect().adjusted(2, 0, -2, 0);
        p.setPen(palette().color(foregroundRole()));
        p.drawText(room, Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
    }
};

} // namespace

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
    m_portLabel = new StatusField(QStringLiteral("portBackend"), text, this);
    m_portLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long state-file path must not set the window's least width.
    m_portLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusBar()->addWidget(m_portLabel, 1);
    if (const OutputSafety* safety = m_station.context().safety;
        safety && !safety->statusText().isEmpty())
        statusBar()->addPermanentWidget(
            new StatusField(QStringLiteral("lblSafeStatus"), safety->statusText(), this));
    // Whether waits may take real-time priority here, so a late SLEEP can be understood.
    auto* timing = new StatusField(QStringLiteral("lblTimingMode"),
                                   m_station.context().timingMode.realTime
                                       ? QStringLiteral("Timing: real-time")
                                       : QStringLiteral("Timing: normal"),
                                   this);
    timing->setToolTip(m_station.context().timingMode.statusText());
    statusBar()->addPermanentWidget(timing);
    if (FleetStation* fleet = m_station.fleet()) {
        auto* link = new StatusField(QStringLiteral("lblBrokerLink"), fleet->linkText(), this);
        connect(fleet, &FleetStation::linkTextChanged, link, &StatusField::showText);
        // Ignored commands and the like, for a while where the port line stands; the
        // link's state has its own field.
        connect(fleet, &FleetStation::logLine, this, [this, fleet](const QString& line) {
            if (line != fleet->linkText())
                statusBar()->showMessage(line, 10000);
        });
        statusBar()->addPermanentWidget(link, 1);
    }
    statusBar()->setSizeGripEnabled(false);
    setUpTiming();
}

namespace {
const QString kTimingViewKey = QStringLiteral("TimingView");
const QString kVcdFilter = QStringLiteral("Value Change Dump (*.vcd)");
const QString kVcdVectorFilter =
    QStringLiteral("Value Change Dump with the data byte as a vector, for GTKWave (*.vcd)");
} // namespace

// Added in code beside the .ui forms: a dock under the window and two File menu items.
void MainWindow::setUpTiming() {
    TimingRecorder* recorder = m_station.context().timing;
    QAction* anchor = scriptArea().Menu_File_Reexecute;
    QMenu* fileMenu = nullptr;
    for (QObject* o : anchor ? anchor->associatedObjects() : QObjectList()) {
        if ((fileMenu = qobject_cast<QMenu*>(o)))
            break;
    }
    if (!recorder || !fileMenu)
        return;
    // With the traces under it the form may not fit a small screen (1366 x 768): it scrolls
    // rather than push the window past the foot of the screen.
    if (centralWidget() && !qobject_cast<QScrollArea*>(centralWidget())) {
        auto* scroll = new QScrollArea(this);
        scroll->setObjectName(QStringLiteral("formScroll"));
        // Not a tab stop of its own: Tab goes to the controls, which it scrolls into view.
        scroll->setFocusPolicy(Qt::NoFocus);
        scroll->setAccessibleName(windowTitle());
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setWidget(takeCentralWidget());
        setCentralWidget(scroll);
    }
    m_timingPanel = new TimingPanel(*recorder, this);
    m_timingDock = new QDockWidget(QStringLiteral("Timing"), this);
    m_timingDock->setObjectName(QStringLiteral("timingDock"));
    m_timingDock->setWidget(m_timingPanel);
    m_timingDock->setAllowedAreas(Qt::BottomDockWidgetArea | Qt::TopDockWidgetArea);
    addDockWidget(Qt::BottomDockWidgetArea, m_timingDock);

    fileMenu->addSeparator();
    auto* show = fileMenu->addAction(QStringLiteral("Timing &View"));
    show->setObjectName(QStringLiteral("mnuTimingView"));
    show->setCheckable(true);
    auto* exportItem = fileMenu->addAction(QStringLiteral("&Export Timing..."));
    exportItem->setObjectName(QStringLiteral("mnuExportTiming"));

    SettingsStore& settings = m_station.context().settings;
    const bool shown = settings.read(kTimingViewKey) == QLatin1String("1");
    show->setChecked(shown);
    m_timingDock->setVisible(shown);
    connect(show, &QAction::triggered, this, [this, &settings](bool on) {
        m_timingDock->setVisible(on);
        settings.write(kTimingViewKey, on ? QStringLiteral("1") : QStringLiteral("0"));
    });
    // The dock's own close button; hiding the whole window leaves the setting alone.
    // Not bound to the window: the dock still reports while the window is being destroyed.
    QDockWidget* dock = m_timingDock;
    connect(dock, &QDockWidget::visibilityChanged, show, [dock, show, &settings] {
        if (dock->isHidden() && show->isChecked()) {
            show->setChecked(false);
            settings.write(kTimingViewKey, QStringLiteral("0"));
        }
    });
    connect(exportItem, &QAction::triggered, this, &MainWindow::exportTiming);
}

void MainWindow::exportTiming() {
    TimingRecorder* recorder = m_station.context().timing;
    if (!recorder)
        return;
    QFileDialog dialog(this, QStringLiteral("Export Timing"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({kVcdFilter, kVcdVectorFilter});
    dialog.setDefaultSuffix(QStringLiteral("vcd"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const VcdWriter::Vector vector = dialog.selectedNameFilter() == kVcdVectorFilter
                                         ? VcdWriter::Vector::Include
                                         : VcdWriter::Vector::Omit;
    QString error;
    const QString path = dialog.selectedFiles().constFirst();
    if (!VcdWriter::exportSamples(recorder->samples(), Port::processMicroseconds(), path, vector,
                                  &error))
        m_station.context().notifier.message(startup::applicationTitle(), error,
                                             Notifier::Icon::Critical);
    else // said where the port line stands, for a while
        statusBar()->showMessage(QStringLiteral("Timing exported to %1").arg(path), 15000);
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

void MainWindow::bindPortDiagnosis(QAction* item) {
    Port& port = m_station.context().port;
    connect(item, &QAction::triggered, this,
            [this, &port] { FrmPortDiagnosis::showWindow(this, port, !m_station.isClient()); });
}
