/*
 * Draws the program icon into a pixmap for each of seven sizes: a rounded square in the mode's
 * colour, a white trapezoid shell from connectorShell, and nine holes filled back in the
 * background colour. The holes sit five on the upper row and four on the lower row, shifted by
 * half a spacing.
 */
#include "gui/appicon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace appicon {

namespace {
QPixmap draw(int size, const QColor& background) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    p.setPen(Qt::NoPen);
    p.setBrush(background);
    p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.18, s * 0.18);
    // The D-shaped shell.
    p.setBrush(Qt::white);
    // The inset 0.08 of the icon size is passed as a share of the shell's 0.76 width, so each
    // bottom corner sits 0.08 times the size in from its top corner.
    p.drawPath(connectorShell(QRectF(s * 0.12, s * 0.30, s * 0.76, s * 0.42), 0.08 / 0.76));
    p.setBrush(background);
    // At 16 px the radius would be 0.72, so qMax keeps every hole at least one pixel in radius.
    const double r = qMax(1.0, s * 0.045);
    for (int i = 0; i < 5; ++i)
        p.drawEllipse(QPointF(s * (0.24 + i * 0.13), s * 0.43), r, r);
    for (int i = 0; i < 4; ++i)
        p.drawEllipse(QPointF(s * (0.305 + i * 0.13), s * 0.59), r, r);
    return pixmap;
}
} // namespace

QPainterPath connectorShell(const QRectF& box, qreal bottomInset) {
    const qreal inset = box.width() * bottomInset;
    QPainterPath shell;
    shell.moveTo(box.topLeft());
    shell.lineTo(box.topRight());
    shell.lineTo(box.right() - inset, box.bottom());
    shell.lineTo(box.left() + inset, box.bottom());
    shell.closeSubpath();
    return shell;
}

QIcon forMode(bool server) {
    const QColor background = server ? QColor(0x2e, 0x7d, 0x32) : QColor(0x15, 0x65, 0xc0);
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128})
        icon.addPixmap(draw(size, background));
    return icon;
}

} // namespace appicon
