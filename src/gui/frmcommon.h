#pragma once

#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

// What the settings and information windows share.
namespace frm {

// Centres a top-level window over near. These windows never take the main window as
// their parent: they stay open across a switch between client and server mode.
void placeOver(QWidget* window, QWidget* near);

// Shows the one window of its kind: made on first use, otherwise the open one is
// brought forward as it is, with whatever the user left in it.
template <typename Window, typename Make>
Window* showOne(QPointer<Window>& one, QWidget* near, Make make) {
    if (!one) {
        one = make();
        one->setAttribute(Qt::WA_DeleteOnClose);
        placeOver(one, near);
    }
    one->setWindowState(one->windowState() & ~Qt::WindowMinimized);
    one->show();
    one->raise();
    one->activateWindow();
    return one;
}

// The program's icon: the application's own when one is set, else the installed one.
QIcon programIcon();
// A drawing of the 25-pin printer-port connector.
QPixmap connectorPicture(const QSize& size);

} // namespace frm
