#include "gui/guishell.h"

#include "app/safeoutput.h"
#include "app/startup.h"
#include "base/notifier.h"
#include "base/settingsstore.h"
#include "base/tray.h"
#include "gui/appicon.h"
#include "gui/clientwindow.h"
#include "gui/insertsymbol.h"
#include "gui/scriptbinding.h"
#include "gui/serverwindow.h"
#include "script/scriptdocument.h"

#include <QApplication>

GuiShell::GuiShell(AppContext& context, TrayIcon& tray, QObject* parent)
    : QObject(parent), m_context(context), m_tray(tray) {
    // A hidden main window is normal here: only the menus end the program.
    QApplication::setQuitOnLastWindowClosed(false);
}

GuiShell::~GuiShell() {
    delete m_window; // its station goes with it
    delete m_palette;
}

InsertSymbol* GuiShell::palette() {
    if (!m_palette) {
        m_palette = new InsertSymbol();
        connect(m_palette, &InsertSymbol::insertRequested, this,
                [this](const QString& text, int selectStart, int selectLength) {
                    // Always the client window's script box; in server mode there is none.
                    if (auto* client = qobject_cast<ClientWindow*>(m_window.data()))
                        client->insertIntoScript(text, selectStart, selectLength);
                });
    }
    return m_palette;
}

MainWindow* GuiShell::create(Station::Mode mode) {
    auto* station = new Station(mode, m_context);
    MainWindow* window = nullptr;
    if (mode == Station::Mode::Client)
        window = new ClientWindow(*station, m_tray);
    else
        window = new ServerWindow(*station, m_tray);
    station->setParent(window);
    window->fitOnScreen();
    connect(window, &MainWindow::switchModeRequested, this, &GuiShell::switchMode);
    connect(window, &MainWindow::exitRequested, this, &GuiShell::requestExit);
    connect(station, &Station::endProgramRequested, this, &GuiShell::endFromScript);
    connect(station, &Station::hidePaletteRequested, this, [this] {
        if (m_palette)
            m_palette->hide();
    });
    if (auto* client = qobject_cast<ClientWindow*>(window)) {
        connect(client, &ClientWindow::insertSymbolRequested, this, [this, client] {
            InsertSymbol* p = palette();
            // A tool window of the main window stays above it while the user types there.
            if (p->parentWidget() != client) {
                const QPoint at = p->pos();
                p->setParent(client, p->windowFlags());
                if (!at.isNull())
                    p->move(at);
            }
            p->show();
            p->raise();
            p->activateWindow();
        });
    }
    m_window = window;
    m_station = station;
    Q_EMIT windowCreated(window, station);

    // Creation steps: tray icon, port selection and first reading (and for the server
    // its connection state), the server hides itself, then the command-line script.
    QApplication::setWindowIcon(window->windowIcon());
    m_tray.SetTrayIcon(true, station->trayTip());
    station->create();
    if (mode == Station::Mode::Server)
        window->hide();
    station->runCommandLineScript();
    return window;
}

void GuiShell::start(Station::Mode mode, bool shown) {
    MainWindow* window = create(mode);
    if (shown)
        window->show();
    else if (!m_tray.available())
        window->showMinimized(); // hidden without a tray, nothing could bring it back
}

void GuiShell::switchMode() {
    if (!m_window || m_ended)
        return;
    MainWindow* old = m_window;
    const Station::Mode next =
        m_station->isClient() ? Station::Mode::Server : Station::Mode::Client;
    // The other window starts with an empty script box: never lose typing unasked.
    if (m_station && !scriptbinding::settleChanges(*m_station, old))
        return;
    m_tray.SetTrayIcon(false, QString());
    // The old window's closing steps: its socket closes before the new one listens.
    if (m_station)
        m_station->shutdown();
    old->allowClose();
    // The one palette outlives the window it stood over.
    if (m_palette && m_palette->parentWidget() == old)
        m_palette->setParent(nullptr, m_palette->windowFlags());
    MainWindow* window = create(next);
    window->move(old->pos()); // where the user had the old one
    window->show();
    // The old window may be the sender of this request: it goes once the event loop
    // is back.
    old->close();
    old->deleteLater();
}

void GuiShell::requestExit() {
    // Unsaved typing: the save question is the one question before the end.
    if (m_station && m_window && m_station->document().isModified()) {
        if (scriptbinding::settleChanges(*m_station, m_window))
            exitNow();
        return;
    }
    if (m_context.settings.read(QStringLiteral("PromptExit")) == QLatin1String("0")) {
        exitNow();
        return;
    }
    if (m_context.notifier.ask(QStringLiteral("Are you sure?"),
                               QStringLiteral("Are you sure you want to exit?"), true))
        exitNow();
}

void GuiShell::exitNow() {
    if (m_ended)
        return;
    m_ended = true;
    m_tray.SetTrayIcon(false, QString());
    if (m_station)
        m_station->shutdown();
    if (m_window) {
        m_window->allowClose();
        m_window->hide();
    }
    if (m_context.safety)
        m_context.safety->end();
    Q_EMIT finished(0);
}

void GuiShell::endFromScript() {
    exitNow();
}
