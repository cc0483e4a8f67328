#pragma once

#include <QIcon>

namespace appicon {
// The program's icon, drawn: a DB-25 connector, blue for the client, green for the server.
QIcon forMode(bool server);
} // namespace appicon
