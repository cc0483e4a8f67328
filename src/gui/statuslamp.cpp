/*
 * Paints the connection lamp as a circle and keeps its accessible description matching the lit
 * state.
 */
#include "gui/statuslamp.h"

#include <QPainter>

StatusLamp::StatusLamp(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Read by its own name, not by the title of the frame it stands in.
    setAccessibleName(QStringLiteral("Connection lamp"));
    setAccessibleDescription(QStringLiteral("Not connected"));
}

void StatusLamp::setLit(bool lit) {
    // An unchanged state returns early, with no repaint.
    if (m_lit == lit)
        return;
    m_lit = lit;
    setAccessibleDescription(lit ? QStringLiteral("Connected") : QStringLiteral("Not connected"));
    update();
}

QColor StatusLamp::colour() const {
    return m_lit ? QColor(0x00, 0xFF, 0x00) : QColor(0xC0, 0xC0, 0xC0);
}

void StatusLamp::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x60, 0x60, 0x60), 1));
    p.setBrush(colour());
    // The diameter is the shorter side less 4, so a 22 by 22 lamp gets an 18 pixel circle, 2
    // pixels in from each edge.
    const int d = qMin(width(), height()) - 4;
    p.drawEllipse(QRectF((width() - d) / 2.0, (height() - d) / 2.0, d, d));
}
