#include "frmcommon.h"

#include "gui/appicon.h"

#include <QApplication>
#include <QPainter>
#include <QScreen>

// The resources live in a static library: make sure the linker keeps them.
static void initResources() {
    Q_INIT_RESOURCE(velumor);
}

namespace frm {

void placeOver(QWidget* window, QWidget* near) {
    // Never below the window's own size (a help text shrunk to its size hint is
    // unreadable), never beyond the screen.
    if (!window->testAttribute(Qt::WA_Resized))
        window->adjustSize(); // no size of its own: its layout's
    window->resize(window->size().expandedTo(window->minimumSizeHint()));
    if (const QScreen* screen = near ? near->screen() : window->screen()) {
        const QRect room = screen->availableGeometry();
        const QSize frameExtra = window->frameGeometry().size() - window->size();
        window->resize(window->size().boundedTo(room.size() - frameExtra));
    }
    if (!near)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(near->frameGeometry().center());
    if (const QScreen* screen = near->screen()) {
        // Over a window near an edge: pulled in whole, the title bar first.
        const QRect room = screen->availableGeometry();
        frame.moveRight(qMin(frame.right(), room.right()));
        frame.moveBottom(qMin(frame.bottom(), room.bottom()));
        frame.moveLeft(qMax(frame.left(), room.left()));
        frame.moveTop(qMax(frame.top(), room.top()));
    }
    window->move(frame.topLeft());
}

QPixmap connectorPicture(const QSize& size) {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width();
    const qreal h = size.height();
    // The D-shaped shell: 13 pins on top, 12 below.
    p.setPen(QPen(QColor(60, 60, 60), qMax(1.0, w / 80)));
    p.setBrush(QColor(200, 205, 212));
    p.drawPath(appicon::connectorShell(QRectF(w * 0.04, h * 0.2, w * 0.92, h * 0.6), 0.08 / 0.92));
    p.setPen(Qt::NoPen);
    const qreal pin = qMax(2.0, w / 26);
    for (int row = 0; row < 2; ++row) {
        const int count = row == 0 ? 13 : 12;
        const qreal left = row == 0 ? w * 0.13 : w * 0.165;
        const qreal step = (w * 0.74) / 12;
        const qreal y = h * (row == 0 ? 0.38 : 0.62);
        for (int i = 0; i < count; ++i) {
            // Data pins 2..9 in amber, the rest in brass grey.
            const bool data = row == 0 && i >= 1 && i <= 8;
            p.setBrush(data ? QColor(230, 150, 20) : QColor(110, 110, 110));
            p.drawEllipse(QPointF(left + i * step, y), pin / 2, pin / 2);
        }
    }
    return pixmap;
}

QIcon programIcon() {
    const QIcon own = QApplication::windowIcon();
    if (!own.isNull() && !own.availableSizes().isEmpty())
        return own;
    // The installed icon, built into the program.
    initResources();
    QIcon icon;
    for (const char* file :
         {":/icons/velumor-32.png", ":/icons/velumor-64.png", ":/icons/velumor-256.png"})
        icon.addFile(QString::fromLatin1(file));
    return icon;
}

} // namespace frm
