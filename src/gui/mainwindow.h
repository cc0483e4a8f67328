#pragma once

#include <QMainWindow>

class QAction;
class QDockWidget;
class TimingPanel;
class QLabel;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class Station;
class TrayIcon;

// The script area of a main window, the same names in both windows.
struct ScriptArea {
    QPlainTextEdit* Script = nullptr;
    QPushButton* Execute = nullptr;
    QPushButton* Continue = nullptr;
    QPushButton* cmdClearScript = nullptr;
    QPushButton* Diagno = nullptr;
    QLabel* Status = nullptr;
    QLabel* Filenamekmp = nullptr;
    QPlainTextEdit* Txtkmp = nullptr;
    QAction* Menu_File_New = nullptr;
    QAction* Menu_File_Open = nullptr;
    QAction* Menu_File_Save = nullptr;
    QAction* Menu_File_SaveAs = nullptr;
    QAction* Menu_File_Reexecute = nullptr;
    QList<QAction*> connectItems; // "Connect as Server" / "Connect as Client", both menus
    QListWidget* lstDiagnostics = nullptr;
    QPushButton* cmdApplyFix = nullptr;
    QPushButton* cmdStep = nullptr;
    QPushButton* cmdRecord = nullptr; // client window only
};

// What both main windows do at window level: the close button refused, hiding to the tray
// and showing again, the tray menu, and the requests to switch mode and to exit, which
// the shell carries out. The port panel's behaviour lives in the station's core objects.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(Station& station, TrayIcon& tray, QWidget* parent = nullptr);
    ~MainWindow() override;

    Station& station() { return m_station; }
    TrayIcon& tray() { return m_tray; }
    virtual ScriptArea scriptArea() const = 0;
    // mnufile2 (client) / mnuFile2 (server).
    QMenu* trayMenu() const { return m_trayMenu; }
    QLabel* portLabel() const { return m_portLabel; }
    // The timing view's dock and its File menu items (none without a timing record).
    QDockWidget* timingDock() const { return m_timingDock; }
    // File > Export timing...: asks for a file and writes what the view holds.
    void exportTiming();

    // The program switches mode or ends: the next close goes through, and the tray
    // icon's clicks no longer reach this window.
    void allowClose();
    bool closeAllowed() const { return m_closeAllowed; }

    // mnuMinimize: hide, leaving the tray icon; minimize where there is no tray.
    void hideToTray();
    // mnuShow: normal state, shown.
    void showNormalFromTray();
    // Not larger than the screen's free area (panels excluded), title bar included.
    void fitOnScreen();
    // The tray icon's right press: the tray menu, its right edge at the pointer.
    void popTrayMenu(const QPoint& globalPos);

Q_SIGNALS:
    void switchModeRequested();
    void exitRequested();

protected:
    struct WindowActions {
        QMenu* trayMenu;
        QAction* show;
        QAction* minimize;
        QList<QAction*> switchMode;
        QList<QAction*> exit;
        QList<QAction*> separators;
    };
    // Subclasses call this after their setupUi.
    void setUpWindow(const WindowActions& actions);
    // "&Setting", "&About" and "&Help", alike in both windows.
    void bindInformationMenus(QAction* setting, QAction* about, QAction* help);
    // "Port diagnosis": what this computer offers for parallel ports.
    void bindPortDiagnosis(QAction* item);
    // Both windows' generated Ui structs name the script area alike.
    template <typename Ui>
    static ScriptArea scriptAreaOf(const Ui& ui, QList<QAction*> connectItems) {
        return {ui.Script,
                ui.Execute,
                ui.Continue,
                ui.cmdClearScript,
                ui.Diagno,
                ui.Status,
                ui.Filenamekmp,
                ui.Txtkmp,
                ui.Menu_File_New,
                ui.Menu_File_Open,
                ui.Menu_File_Save,
                ui.Menu_File_SaveAs,
                ui.Menu_File_Reexecute,
                std::move(connectItems),
                ui.lstDiagnostics,
                ui.cmdApplyFix,
                ui.cmdStep};
    }
    void closeEvent(QCloseEvent* event) override;

private:
    void setUpTiming();

    Station& m_station;
    TrayIcon& m_tray;
    QMenu* m_trayMenu = nullptr;
    QLabel* m_portLabel = nullptr;
    QDockWidget* m_timingDock = nullptr;
    TimingPanel* m_timingPanel = nullptr;
    bool m_closeAllowed = false;
};
