#pragma once

class ClientSession;
class QPlainTextEdit;
class QString;
class ClientWindow;
class ServerSession;
class ServerWindow;

// The connection panels of the two main windows, bound to their sessions.
namespace remotebinding {
void bindClient(ClientWindow& window, ClientSession& session);
void bindServer(ServerWindow& window, ServerSession& session);
// The client's log view: the whole text anew, or text added at its end; either way the
// caret and the view go to the end.
void setLog(QPlainTextEdit* view, const QString& text);
void appendToLog(QPlainTextEdit* view, const QString& added);
} // namespace remotebinding
