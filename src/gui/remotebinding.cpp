/*
 * Connects the client and server windows' controls to their session objects: each control first
 * shows the session's current value, then follows the session's change signal, and user actions go
 * back as session calls. Small helpers cover one-way labels, two-way line edits that do not echo
 * changes back, label text colour, and log views kept scrolled to their end. Every link is a Qt
 * connection whose context is a widget, the window or the session, so it ends when that object is
 * destroyed.
 */
#include "gui/remotebinding.h"

#include "gui/clientwindow.h"
#include "gui/serverwindow.h"
#include "remote/clientsession.h"
#include "remote/serversession.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextCursor>

namespace remotebinding {

namespace {

template <typename Object, typename Signal>
void showText(QLabel* label, Object* object, QString (Object::*get)() const, Signal changed) {
    // Reads the getter again on each change signal instead of using the signal's arguments, so
    // signals with any parameters, or none, fit.
    label->setText((object->*get)());
    QObject::connect(object, changed, label,
                     [label, object, get] { label->setText((object->*get)()); });
}

// A line edit the user types into and the session may also change.
template <typename Signal>
void twoWay(QLineEdit* edit, ClientSession* session, QString (ClientSession::*get)() const,
            void (ClientSession::*set)(const QString&), Signal changed) {
    edit->setText((session->*get)());
    // Every keystroke goes to the session's setter at once.
    QObject::connect(edit, &QLineEdit::textChanged, session,
                     [session, set](const QString& text) { (session->*set)(text); });
    QObject::connect(session, changed, edit, [edit, session, get] {
        const QString now = (session->*get)();
        // Updated only when the text differs, and with the edit's signals blocked, so the
        // session's value is not sent straight back through textChanged.
        if (edit->text() != now) {
            const QSignalBlocker block(edit);
            edit->setText(now);
        }
    });
}

void showColour(QLabel* label, quint32 rgb) {
    QPalette palette = label->palette();
    // Only the text colour changes; QColor::fromRgb ignores the alpha byte, so 0x00FF0000 gives
    // opaque red.
    palette.setColor(QPalette::WindowText, QColor::fromRgb(QRgb(rgb)));
    label->setPalette(palette);
}

// The caret at the end of the text, and the end in view.
void showEnd(QPlainTextEdit* view) {
    view->moveCursor(QTextCursor::End);
    // Moving the caret alone may not scroll fully, so the vertical bar is also set to its maximum.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
}

} // namespace

void setLog(QPlainTextEdit* view, const QString& text) {
    view->setPlainText(text);
    showEnd(view);
}

void appendToLog(QPlainTextEdit* view, const QString& added) {
    // Only the new text is laid out; what is already there stays as it is.
    QTextCursor end(view->document());
    end.movePosition(QTextCursor::End);
    // Unlike appendPlainText this adds no paragraph break, so text without a trailing newline
    // continues the last line.
    end.insertText(added);
    showEnd(view);
}

void bindClient(ClientWindow& window, ClientSession& session) {
    Ui::frmMain& ui = window.controls();
    ClientSession* s = &session;

    ui.Frame1->setTitle(s->localAddressCaption());
    // The frame's title follows the local address caption from then on.
    QObject::connect(s, &ClientSession::localAddressCaptionChanged, ui.Frame1,
                     &QGroupBox::setTitle);
    twoWay(ui.Txtip, s, &ClientSession::serverAddress, &ClientSession::setServerAddress,
           &ClientSession::serverAddressChanged);
    twoWay(ui.txtPassword, s, &ClientSession::password, &ClientSession::setPassword,
           &ClientSession::passwordChanged);
    showText(ui.lblIPaddress, s, &ClientSession::targetAddress,
             &ClientSession::targetAddressChanged);
    showText(ui.lblGetinput2, s, &ClientSession::remoteDataText,
             &ClientSession::remoteDataTextChanged);
    showText(ui.LblBinary2, s, &ClientSession::remoteDataBits,
             &ClientSession::remoteDataBitsChanged);
    showText(ui.lblRemoteStatusPort, s, &ClientSession::remoteStatusText,
             &ClientSession::remoteStatusTextChanged);

    // The look of connected / idle, then the session's own status line; a login that
    // failed is said until the next attempt.
    auto showState = [&window, &ui, s] {
        window.setRemoteConnected(s->connected());
        QString text = s->statusText();
        // A refused or early-closed login replaces the status text and turns it dark red; with
        // Login::None the session's own text and colour are shown.
        switch (s->login()) {
        case ClientSession::Login::Refused:
            text = QStringLiteral("The server refused the password");
            break;
        case ClientSession::Login::ClosedBeforeLogin:
            text = QStringLiteral("The server closed the connection before accepting the "
                                  "password");
            break;
        case ClientSession::Login::None:
            break;
        }
        ui.Lblstatus->setText(text);
        ui.Lblstatus->setToolTip(text);
        showColour(ui.Lblstatus, s->login() == ClientSession::Login::None
                                     ? s->statusColour()
                                     : QColor(Qt::darkRed).rgb());
    };
    showState();
    // Any of the three signals redraws the whole state, since the text and colour depend on both
    // connection and login.
    QObject::connect(s, &ClientSession::connectedChanged, &window, showState);
    QObject::connect(s, &ClientSession::statusChanged, &window, showState);
    QObject::connect(s, &ClientSession::loginChanged, &window, showState);

    auto showEnabled = [&ui, s] {
        // Connect and the two login fields follow the session's enabled rules, read again on each
        // enabledChanged.
        ui.Cmdconnect->setEnabled(s->connectEnabled());
        ui.Txtip->setEnabled(s->loginFieldsEnabled());
        ui.txtPassword->setEnabled(s->loginFieldsEnabled());
    };
    showEnabled();
    QObject::connect(s, &ClientSession::enabledChanged, &window, showEnabled);

    ui.TxtReply->setText(s->lastReply());
    QObject::connect(s, &ClientSession::lastReplyChanged, ui.TxtReply, &QLineEdit::setText);
    // Nobody types into the log; an undo history would only grow with it.
    ui.TxtReply2->setUndoRedoEnabled(false);
    setLog(ui.TxtReply2, s->replyLog());
    // replyLogChanged brings the whole log anew; replyLogAppended brings only the added text.
    QObject::connect(s, &ClientSession::replyLogChanged, ui.TxtReply2,
                     [&ui](const QString& log) { setLog(ui.TxtReply2, log); });
    QObject::connect(s, &ClientSession::replyLogAppended, ui.TxtReply2,
                     [&ui](const QString& added) { appendToLog(ui.TxtReply2, added); });

    auto showPeople = [&ui, s] {
        // Blocked so that clearing and refilling the list does not emit currentRowChanged and move
        // the session's selection, e.g. to -1 while the list is empty.
        const QSignalBlocker block(ui.lstPeople);
        ui.lstPeople->clear();
        ui.lstPeople->addItems(s->servers());
        ui.lstPeople->setCurrentRow(s->serverIndex());
    };
    showPeople();
    QObject::connect(s, &ClientSession::serversChanged, ui.lstPeople, showPeople);
    QObject::connect(s, &ClientSession::serverIndexChanged, ui.lstPeople, [&ui](int row) {
        const QSignalBlocker block(ui.lstPeople);
        ui.lstPeople->setCurrentRow(row);
    });
    // Only the user's selections reach the session; the list's own updates above are blocked.
    QObject::connect(ui.lstPeople, &QListWidget::currentRowChanged, s,
                     &ClientSession::setServerIndex);

    auto showAutoCheck = [&ui, s] {
        // Blocked so that setChecked does not emit toggled and call setAutoCheckRemote with the
        // value just read.
        const QSignalBlocker block(ui.chkAutoCheckRemote);
        ui.chkAutoCheckRemote->setChecked(s->autoCheckRemote());
        ui.chkAutoCheckRemote->setText(s->autoCheckRemoteCaption());
    };
    showAutoCheck();
    QObject::connect(s, &ClientSession::autoCheckRemoteChanged, ui.chkAutoCheckRemote,
                     showAutoCheck);
    QObject::connect(ui.chkAutoCheckRemote, &QCheckBox::toggled, s,
                     &ClientSession::setAutoCheckRemote);

    // Each button only triggers the matching session action; what it does depends on the session.
    QObject::connect(ui.Cmdconnect, &QPushButton::clicked, s, &ClientSession::connectToServer);
    QObject::connect(ui.Cmddisconnect, &QPushButton::clicked, s,
                     &ClientSession::disconnectFromServer);
    QObject::connect(ui.CmdSendcommand, &QPushButton::clicked, s, &ClientSession::sendValue);
    QObject::connect(ui.Cmdresetserver, &QPushButton::clicked, s, &ClientSession::resetRemote);
    QObject::connect(ui.Cmdcheckserverport, &QPushButton::clicked, s, &ClientSession::checkRemote);
    QObject::connect(ui.cmdShowIP, &QPushButton::clicked, s, &ClientSession::connectToSelected);
}

void bindServer(ServerWindow& window, ServerSession& session) {
    Ui::frmServer& ui = window.controls();
    ServerSession* s = &session;
    // The server window only shows session state; no control sends anything back to the session.
    showText(ui.lblStatus, s, &ServerSession::statusText, &ServerSession::statusTextChanged);
    showText(ui.Lblip, s, &ServerSession::localAddress, &ServerSession::localAddressChanged);
    ui.TxtReci->setText(s->lastRequest());
    QObject::connect(s, &ServerSession::lastRequestChanged, ui.TxtReci, &QLineEdit::setText);
    window.setClientConnected(s->connected());
    QObject::connect(s, &ServerSession::connectedChanged, &window,
                     &ServerWindow::setClientConnected);
    // Each log line is appended as its own paragraph.
    QObject::connect(s, &ServerSession::logLine, ui.txtLog, &QPlainTextEdit::appendPlainText);
}

} // namespace remotebinding
