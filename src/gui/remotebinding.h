#pragma once

class ClientSession;
class ClientWindow;
class ServerSession;
class ServerWindow;

// The connection panels of the two main windows, bound to their sessions.
namespace remotebinding {
void bindClient(ClientWindow& window, ClientSession& session);
void bindServer(ServerWindow& window, ServerSession& session);
} // namespace remotebinding
