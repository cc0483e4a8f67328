/*
 * Builds the client-mode window. It sets up the form, binds the four port panels to the station's
 * port panel, and hooks up the script area, the remote session and, when the station has a fleet
 * directory, a dock listing the broker's stations. The constructor also wires the circuit windows
 * and the IP scanner to their menu items. It installs an application-wide event filter, through
 * which digit keys pressed in this window reach the station as output hot keys. setRemoteConnected
 * switches the look between connected and idle; insertIntoScript puts palette lines into the
 * script box.
 */
#include "gui/clientwindow.h"

#include "app/station.h"
#include "app/stationlist.h"
#include "fleet/fleetdirectory.h"
#include "gui/frmcircuit.h"
#include "gui/frmscanip.h"
#include "gui/remotebinding.h"
#include "gui/scriptbinding.h"
#include "gui/typinglimit.h"
#include "gui/viewbinding.h"
#include "remote/clientsession.h"

#include <QApplication>
#include <QDockWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

ClientWindow::ClientWindow(Station& station, TrayIcon& tray, QWidget* parent)
    : MainWindow(station, tray, parent) {
    ui.setupUi(this);
    setUpWindow({ui.mnufile2,
                 ui.mnuShow,
                 ui.mnuMinimize,
                 {ui.mnuConnecttoServer, ui.mnuConnecttoServer2},
                 {ui.mnuExit, ui.mnuExit2},
                 {ui.Menu_File_Separator_1, ui.mnuNothing1, ui.mnuNothing2}});

    PortPanel& panel = station.panel();
    ui.Frame2->bind(panel);
    ui.Frame3->bind(panel);
    ui.Frame5->bind(panel);
    ui.Frmeport->bind(panel);
    viewbinding::bindPortAddress(panel, ui.lblPortAddress, ui.lblPortAddressStatus);

    new TypingLimit(ui.txtPassword, 8);
    viewbinding::useFixedFont(ui.LblBinary2);
    // Starts with the idle look before any session reports a connection.
    setRemoteConnected(false);

    scriptbinding::bind(scriptArea(), station, this);
    remotebinding::bindClient(*this, *station.client());
    // Without a fleet directory the station dock is never built.
    if (FleetDirectory* directory = station.fleetDirectory())
        bindStationList(*directory, *station.client());

    AppContext& context = station.context();
    bindInformationMenus(ui.mnuSetting, ui.mnuAbout, ui.mnuHelp);
    bindPortDiagnosis(ui.mnuPortDiagnosis);
    const std::pair<QAction*, FrmCircuit::Kind> circuits[] = {
        {ui.mnuCircuit1, FrmCircuit::Kind::RelayDriver},
        {ui.mnuCircuit2, FrmCircuit::Kind::OptoTriac},
        {ui.mnuCircuit3, FrmCircuit::Kind::SolidStateRelay}};
    for (const auto& [item, kind] : circuits) {
        // A structured binding cannot be captured by a lambda before C++20, so the kind is copied
        // into a plain local, and each lambda keeps its own copy.
        const FrmCircuit::Kind which = kind;
        connect(item, &QAction::triggered, this,
                [this, which] { FrmCircuit::showWindow(which, this); });
    }
    connect(ui.Menu_Edit_InsertSymbol, &QAction::triggered, this,
            &ClientWindow::insertSymbolRequested);

    // The scanner's own item stays out of the menu bar; it is reached from the Edit menu
    // and with Ctrl+I.
    connect(ui.mnuScanIP, &QAction::triggered, this,
            [this, &context] { FrmScanIP::showWindow(this, context.notifier); });
    auto* scanFromEdit = new QAction(QStringLiteral("Scan &IP..."), this);
    scanFromEdit->setObjectName(QStringLiteral("mnuScanIPEdit"));
    scanFromEdit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    ui.Menu_Edit->addAction(scanFromEdit);
    // The Edit item only forwards to mnuScanIP's trigger, so both routes and the shortcut end in
    // the one handler above.
    connect(scanFromEdit, &QAction::triggered, ui.mnuScanIP, &QAction::trigger);

    // A filter on the application sees every key press before the widgets do; eventFilter narrows
    // this down to this window's presses.
    qApp->installEventFilter(this);
}

void ClientWindow::insertIntoScript(const QString& scriptText, int selectStart, int selectLength) {
    // In place of the selection, or at the caret; the caret ends after the text, or the
    // field to type is selected.
    QTextCursor cursor = ui.Script->textCursor();
    // Taken before inserting, because insertText replaces the selection and the new text starts at
    // its old start. Example: with 40..45 selected, selectStart 4 and selectLength 1 select 44..45
    // of the inserted text.
    const int at = cursor.selectionStart();
    cursor.insertText(scriptbinding::toEditorText(scriptText));
    if (selectLength > 0) {
        // The editor shows CR LF as one character: the field lies before any line end.
        cursor.setPosition(at + selectStart);
        cursor.setPosition(at + selectStart + selectLength, QTextCursor::KeepAnchor);
    }
    ui.Script->setTextCursor(cursor);
    if (selectLength > 0) {
        // Focus moves to the editor so that the next key typed replaces the selected field.
        ui.Script->activateWindow();
        ui.Script->setFocus();
    }
}

ClientWindow::~ClientWindow() = default;

ScriptArea ClientWindow::scriptArea() const {
    ScriptArea area = scriptAreaOf(ui, {ui.mnuConnecttoServer, ui.mnuConnecttoServer2});
    // cmdRecord is added on top of what scriptAreaOf fills in.
    area.cmdRecord = ui.cmdRecord;
    return area;
}

void ClientWindow::setRemoteConnected(bool connected) {
    for (QWidget* w : std::initializer_list<QWidget*>{
             ui.Framremote, ui.CmdSendcommand, ui.Cmdresetserver, ui.Cmdcheckserverport,
             ui.chkAutoCheckRemote, ui.lblDec2, ui.lblBin2})
        w->setEnabled(connected);
    ui.Lblstatus->setText(connected ? QStringLiteral("Connected !") : QStringLiteral("Idle...."));
    // A change to the palette takes effect only through setPalette, so a copy is edited and then
    // set back.
    QPalette pal = ui.Lblstatus->palette();
    pal.setColor(QPalette::WindowText, connected ? QColor(0x00, 0x00, 0x80) : QColor(Qt::black));
    ui.Lblstatus->setPalette(pal);
    ui.ConnStatus->setLit(connected);
}

bool ClientWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        // A key press travels from the focused control up to its parents; act on its
        // first stop only.
        QWidget* focus = QApplication::focusWidget();
        // The event reaches the focused widget first and then its parents. When nothing has focus,
        // it goes to the window itself. Example: a press in a line edit inside a group box counts
        // once, at the line edit, and not again at the box or the window.
        const bool firstStop = focus ? widget == focus : widget->isWindow();
        // This drops presses in other top-level windows, such as the circuit or scanner windows.
        if (firstStop && widget->window() == this) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key >= Qt::Key_0 && key <= Qt::Key_9) {
                const bool keypad =
                    static_cast<QKeyEvent*>(event)->modifiers().testFlag(Qt::KeypadModifier);
                // Passes the digit 0..9 from the key code. The keypad flag tells number-pad keys
                // apart from the top-row digits.
                station().hotkey(key - Qt::Key_0, keypad);
            }
        }
    }
    // The press is never consumed here; it goes on to the control that has focus.
    return MainWindow::eventFilter(watched, event); // never consumed
}

void ClientWindow::bindStationList(FleetDirectory& directory, ClientSession& session) {
    // The stations on the broker, live; beside the panels, so the form stays as it is.
    auto* dock = new QDockWidget(QStringLiteral("Stations (MQTT)"), this);
    dock->setObjectName(QStringLiteral("dockStations"));
    // Without DockWidgetClosable the dock cannot be closed, only moved or floated.
    dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    auto* box = new QWidget(dock);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* list = new QListView(box);
    list->setObjectName(QStringLiteral("lstStations"));
    list->setAccessibleName(QStringLiteral("Stations"));
    list->setUniformItemSizes(true); // thousands of rows: no measuring each
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The model is a child of the list and goes with it.
    auto* model = new StationList(directory, list);
    list->setModel(model);
    auto* count = new QLabel(model->countText(), box);
    count->setObjectName(QStringLiteral("lblStationCount"));
    auto* use = new QPushButton(QStringLiteral("&Use station"), box);
    use->setObjectName(QStringLiteral("cmdUseStation"));
    use->setToolTip(QStringLiteral("Let the remote panel drive the chosen station through the "
                                   "broker (double-click or Enter does the same)"));
    // Stays disabled until the list has a current row; see the currentChanged connection below.
    use->setEnabled(false);
    layout->addWidget(list);
    layout->addWidget(count);
    layout->addWidget(use);
    dock->setWidget(box);
    addDockWidget(Qt::RightDockWidgetArea, dock);
    // The window grows by the list rather than squeeze the panels into a scrolled form
    // (the screen's bound is applied when the window is placed).
    constexpr int kListWidth = 220;
    // The window is widened by exactly the dock's width, and resizeDocks then fixes the dock at
    // that width.
    resize(width() + kListWidth, height());
    resizeDocks({dock}, {kListWidth}, Qt::Horizontal);
    connect(model, &StationList::countTextChanged, count, &QLabel::setText);
    // useIndex holds the session by reference. An invalid index, such as no current row, does
    // nothing.
    auto useIndex = [&session](const QModelIndex& index) {
        if (index.isValid())
            session.useStation(index.data(StationList::kNameRole).toString());
    };
    // With the session as the context object, this connection ends when the session is destroyed.
    connect(list, &QListView::activated, &session, useIndex);
    connect(use, &QPushButton::clicked, list, [list, useIndex] { useIndex(list->currentIndex()); });
    // selectionModel is asked for only after setModel, because it belongs to the model that was
    // set.
    connect(list->selectionModel(), &QItemSelectionModel::currentChanged, use,
            [use](const QModelIndex& current) { use->setEnabled(current.isValid()); });
}
