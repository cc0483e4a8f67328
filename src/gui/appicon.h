#pragma once

#include <QIcon>
#include <QPainterPath>
#include <QRectF>

namespace appicon {
// The program's icon, drawn: a DB-25 connector, blue for the client, green for the server.
QIcon forMode(bool server);

// A D-sub shell in a box: the top edge spans the box, the bottom edge is inset on each
// side by the given share of the width.
QPainterPath connectorShell(const QRectF& box, qreal bottomInset);
} // namespace appicon
