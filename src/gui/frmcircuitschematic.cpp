#include "frmcircuitschematic.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace {
constexpr int kWidth = 900;
constexpr int kHeight = 440;
const QColor kInk(25, 25, 25);
const QColor kDanger(200, 0, 0);
const QColor kPart(245, 245, 240);

// Drawing primitives in canvas coordinates. Parts are placed between two points on
// one horizontal or vertical line; leads fill the rest.
class Sketch {
public:
    Sketch(QPainter& p, QStringList* drawn) : m_p(p), m_drawn(drawn) {
        m_p.setRenderHint(QPainter::Antialiasing);
        m_p.setRenderHint(QPainter::TextAntialiasing);
        ink();
    }

    void ink(const QColor& colour = kInk, qreal width = 1.6) {
        m_p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        m_p.setBrush(Qt::NoBrush);
    }

    void wire(std::initializer_list<QPointF> points) {
        ink();
        m_p.drawPolyline(QList<QPointF>(points).constData(), int(points.size()));
    }
    void dot(QPointF at) {
        m_p.setBrush(kInk);
        m_p.drawEllipse(at, 3.2, 3.2);
        m_p.setBrush(Qt::NoBrush);
    }
    // An open terminal: where a wire leaves the drawing.
    void terminal(QPointF at) {
        m_p.setBrush(Qt::white);
        m_p.drawEllipse(at, 4.5, 4.5);
        m_p.setBrush(Qt::NoBrush);
    }

    enum Side { Above, Below, Left, Right };
    // Text next to a point: Above/Below centre it, Left/Right end or start it there.
    void text(QPointF at, const QString& s, Side side = Above, bool bold = false,
              const QColor& colour = kInk, qreal points = 10.5) {
        QFont font = m_p.font();
        font.setPointSizeF(points);
        font.setBold(bold);
        m_p.setFont(font);
        m_p.setPen(colour);
        const QFontMetricsF fm(font);
        const qreal w = fm.horizontalAdvance(s);
        QPointF base;
        switch (side) {
        case Above:
            base = {at.x() - w / 2, at.y() - fm.descent() - 2};
            break;
        case Below:
            base = {at.x() - w / 2, at.y() + fm.ascent() + 2};
            break;
        case Left:
            base = {at.x() - w - 4, at.y() + fm.ascent() / 2 - 1};
            break;
        case Right:
            base = {at.x() + 4, at.y() + fm.ascent() / 2 - 1};
            break;
        }
        m_p.drawText(base, s);
        if (m_drawn)
            *m_drawn << s;
        ink();
    }

    // IEC resistor: a box between a and b on one axis.
    void resistor(QPointF a, QPointF b, const QString& label, Side side) {
        const QPointF mid = (a + b) / 2;
        const bool across = qFuzzyCompare(a.y(), b.y());
        const QSizeF box = across ? QSizeF(44, 15) : QSizeF(15, 44);
        const QRectF r(mid.x() - box.width() / 2, mid.y() - box.height() / 2, box.width(),
                       box.height());
        if (across) {
            wire({a, {r.left(), a.y()}});
            wire({{r.right(), a.y()}, b});
        } else {
            wire({a, {a.x(), r.top()}});
            wire({{a.x(), r.bottom()}, b});
        }
        m_p.setBrush(kPart);
        m_p.drawRect(r);
        m_p.setBrush(Qt::NoBrush);
        const QPointF at = side == Above   ? QPointF(mid.x(), r.top() - 2)
                           : side == Below ? QPointF(mid.x(), r.bottom() + 2)
                           : side == Left  ? QPointF(r.left() - 2, mid.y())
                                           : QPointF(r.right() + 2, mid.y());
        text(at, label, side);
    }

    // A diode on a vertical line, conducting from anode to cathode.
    void diode(QPointF anode, QPointF cathode, bool led = false) {
        const qreal dir = cathode.y() > anode.y() ? 1 : -1;
        const QPointF mid = (anode + cathode) / 2;
        const qreal h = 11;
        const QPointF tip(mid.x(), mid.y() + dir * h);
        wire({anode, {mid.x(), mid.y() - dir * h}});
        wire({tip, cathode});
        QPainterPath tri;
        tri.moveTo(mid.x() - 12, mid.y() - dir * h);
        tri.lineTo(mid.x() + 12, mid.y() - dir * h);
        tri.lineTo(tip);
        tri.closeSubpath();
        m_p.setBrush(led ? QColor(255, 80, 60) : kInk);
        m_p.drawPath(tri);
        m_p.setBrush(Qt::NoBrush);
        m_p.drawLine(QPointF(mid.x() - 12, tip.y()), QPointF(mid.x() + 12, tip.y()));
    }

    void arrow(QPointF from, QPointF to) {
        m_p.drawLine(from, to);
        const qreal angle = qAtan2(to.y() - from.y(), to.x() - from.x());
        const qreal head = 7;
        QPainterPath tip;
        tip.moveTo(to);
        tip.lineTo(to.x() - head * qCos(angle - 0.45), to.y() - head * qSin(angle - 0.45));
        tip.lineTo(to.x() - head * qCos(angle + 0.45), to.y() - head * qSin(angle + 0.45));
        tip.closeSubpath();
        m_p.setBrush(kInk);
        m_p.drawPath(tip);
        m_p.setBrush(Qt::NoBrush);
    }

    // The light of an LED reaching its receiver.
    void light(QPointF from, qreal length) {
        arrow(from, from + QPointF(length, 0));
        arrow(from + QPointF(0, 16), from + QPointF(length, 16));
    }

    // NPN transistor with its base bar at base; the collector lead ends at
    // base + (30, -36), the emitter lead at base + (30, 36).
    void npn(QPointF base, bool ring) {
        const qreal x = base.x();
        const qreal y = base.y();
        if (ring)
            m_p.drawEllipse(QPointF(x + 14, y), 27, 27);
        m_p.setPen(QPen(kInk, 3));
        m_p.drawLine(QPointF(x, y - 15), QPointF(x, y + 15));
        ink();
        wire({{x, y - 7}, {x + 30, y - 24}, {x + 30, y - 36}});
        arrow({x, y + 7}, {x + 24, y + 21});
        wire({{x + 24, y + 21}, {x + 30, y + 24}, {x + 30, y + 36}});
    }

    void ground(QPointF at) {
        wire({at, at + QPointF(0, 8)});
        for (int i = 0; i < 3; ++i) {
            const qreal half = 14 - i * 5;
            const qreal y = at.y() + 8 + i * 5;
            m_p.drawLine(QPointF(at.x() - half, y), QPointF(at.x() + half, y));
        }
    }

    // A lamp load between top and bottom on a vertical line.
    void lamp(QPointF top, QPointF bottom, qreal radius) {
        const QPointF c = (top + bottom) / 2;
        wire({top, c - QPointF(0, radius)});
        wire({c + QPointF(0, radius), bottom});
        m_p.setBrush(QColor(255, 244, 190));
        m_p.drawEllipse(c, radius, radius);
        m_p.setBrush(Qt::NoBrush);
        const qreal d = radius * 0.7;
        m_p.drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
        m_p.drawLine(c + QPointF(-d, d), c + QPointF(d, -d));
    }

    // Two plates across a vertical line.
    void capacitor(QPointF top, QPointF bottom) {
        const QPointF c = (top + bottom) / 2;
        wire({top, c - QPointF(0, 5)});
        wire({c + QPointF(0, 5), bottom});
        m_p.setPen(QPen(kInk, 2.6));
        m_p.drawLine(c + QPointF(-14, -5), c + QPointF(14, -5));
        m_p.drawLine(c + QPointF(-14, 5), c + QPointF(14, 5));
        ink();
    }

    // A triac on a vertical line: two opposed thyristors between its main terminals.
    // The gate lead runs level to gate.x(), then to gate; a null gate draws none (the
    // light-fired triac inside an optocoupler).
    void triac(QPointF mt2, QPointF mt1, QPointF gate = QPointF()) {
        const QPointF c = (mt2 + mt1) / 2;
        const qreal h = 14;
        wire({mt2, c - QPointF(0, h)});
        wire({c + QPointF(0, h), mt1});
        m_p.setPen(QPen(kInk, 2.4));
        m_p.drawLine(c + QPointF(-20, -h), c + QPointF(20, -h));
        m_p.drawLine(c + QPointF(-20, h), c + QPointF(20, h));
        ink();
        QPainterPath down;
        down.moveTo(c + QPointF(-18, -h));
        down.lineTo(c + QPointF(-2, -h));
        down.lineTo(c + QPointF(-10, h));
        down.closeSubpath();
        QPainterPath up;
        up.moveTo(c + QPointF(2, h));
        up.lineTo(c + QPointF(18, h));
        up.lineTo(c + QPointF(10, -h));
        up.closeSubpath();
        m_p.setBrush(kInk);
        m_p.drawPath(down);
        m_p.drawPath(up);
        m_p.setBrush(Qt::NoBrush);
        if (!gate.isNull())
            wire({c + QPointF(-12, h), c + QPointF(-24, h + 12), {gate.x(), c.y() + h + 12}, gate});
    }

    // A package outline: the isolating part.
    void package(const QRectF& r) {
        m_p.setPen(QPen(QColor(90, 90, 90), 1.4));
        m_p.setBrush(QColor(236, 240, 248));
        m_p.drawRoundedRect(r, 6, 6);
        m_p.setBrush(Qt::NoBrush);
        ink();
    }

    // The dashed border of the part that carries mains voltage.
    void mainsArea(const QRectF& r) {
        m_p.setPen(QPen(kDanger, 1.6, Qt::DashLine));
        m_p.setBrush(QColor(255, 235, 235, 120));
        m_p.drawRoundedRect(r, 8, 8);
        m_p.setBrush(Qt::NoBrush);
        ink();
    }

    void danger(QPointF at, const QString& s, qreal points = 12.5) {
        text(at, s, Above, true, kDanger, points);
    }

private:
    QPainter& m_p;
    QStringList* m_drawn;
};

// The port side shared by all three: data pin through R1 to the input's +, its - back
// to the port's ground. in/out are the input's + and - terminals.
void portSide(Sketch& s, QPointF plus, QPointF minus) {
    const QPointF data(40, plus.y());
    const QPointF gnd(40, minus.y());
    s.terminal(data);
    s.terminal(gnd);
    s.text(data + QPointF(-6, -20), QStringLiteral("Parallel port data pin"), Sketch::Right);
    s.text(gnd + QPointF(-6, 16), QStringLiteral("Parallel port ground pin"), Sketch::Right);
    s.resistor(data + QPointF(4.5, 0), {200, plus.y()}, QStringLiteral("R1 1k"), Sketch::Below);
    s.wire({{200, plus.y()}, plus});
    s.wire({gnd + QPointF(4.5, 0), minus});
}

// An optocoupler's input half: LED from pin 1 (top) to pin 2 (bottom) at x.
void optoInput(Sketch& s, qreal x, qreal top, qreal bottom, qreal boxLeft) {
    s.wire({{boxLeft, top}, {x, top}, {x, top + 32}});
    s.diode({x, top + 32}, {x, bottom - 32}, true);
    s.wire({{x, bottom - 32}, {x, bottom}, {boxLeft, bottom}});
    s.text({boxLeft + 6, top - 2}, QStringLiteral("1"), Sketch::Above, false, kInk, 8.5);
    s.text({boxLeft + 6, bottom + 2}, QStringLiteral("2"), Sketch::Below, false, kInk, 8.5);
    s.light({x + 20, (top + bottom) / 2 - 10}, 30);
}

void relayDriver(Sketch& s) {
    const qreal top = 120;
    const qreal bottom = 240;
    const QRectF box(260, 80, 190, 200);
    s.package(box);
    s.text({box.center().x(), box.top() - 4}, QStringLiteral("Opto- Isolator"), Sketch::Above,
           true);
    s.text({box.center().x(), box.bottom() + 4}, QStringLiteral("4N25"), Sketch::Below, true);
    portSide(s, {box.left(), top}, {box.left(), bottom});
    optoInput(s, 300, top, bottom, box.left());

    // Phototransistor: collector pin 5 up to the supply, emitter pin 4 to the base resistor.
    s.npn({370, 180}, false);
    s.wire({{400, 144}, {400, top}, {box.right(), top}});
    s.wire({{400, 216}, {400, bottom}, {box.right(), bottom}});
    s.text({box.right() - 6, top - 2}, QStringLiteral("5"), Sketch::Above, false, kInk, 8.5);
    s.text({box.right() - 6, bottom + 2}, QStringLiteral("4"), Sketch::Below, false, kInk, 8.5);

    // Supply rail.
    const qreal rail = 40;
    s.terminal({500, rail});
    s.text({494, rail}, QStringLiteral("+12 V"), Sketch::Left, true);
    s.wire({{504.5, rail}, {800, rail}});
    s.wire({{box.right(), top}, {520, top}, {520, rail}});
    s.dot({520, rail});

    // R2 into the base of T1.
    const QPointF base(660, bottom);
    s.resistor({box.right(), bottom}, {600, bottom}, QStringLiteral("R2  4.7k"), Sketch::Above);
    s.wire({{600, bottom}, base});
    s.npn(base, true);
    const qreal cx = base.x() + 30;
    s.text(base + QPointF(-14, -4), QStringLiteral("B"), Sketch::Above, false, kInk, 9);
    s.text({cx + 2, bottom - 30}, QStringLiteral("C"), Sketch::Right, false, kInk, 9);
    s.text({cx + 2, bottom + 30}, QStringLiteral("E"), Sketch::Right, false, kInk, 9);
    s.text({cx + 34, bottom}, QStringLiteral("T1 2N2222A"), Sketch::Right, true);

    // Relay coil from the rail to the collector, D1 across it against the switch-off spike.
    const qreal node = 170;
    s.wire({{cx, rail}, {cx, 80}});
    s.wire({{cx, 130}, {cx, bottom - 36}});
    s.resistor({cx, 80}, {cx, 130}, QString(), Sketch::Left);
    s.text({cx - 14, 105}, QStringLiteral("Relay coil"), Sketch::Left);
    s.dot({cx, rail});
    s.dot({cx, node});
    s.wire({{cx, node}, {800, node}, {800, 130}});
    s.diode({800, 130}, {800, 80});
    s.wire({{800, 80}, {800, rail}});
    s.dot({800, rail});
    s.text({812, 105}, QStringLiteral("D1 1N4001"), Sketch::Right);

    // Emitter to the external circuit's ground, kept apart from the port's.
    s.wire({{cx, bottom + 36}, {cx, 330}});
    s.ground({cx, 330});
    s.text({cx, 356}, QStringLiteral("External circuit ground"), Sketch::Below);
    s.text({kWidth / 2.0, 400},
           QStringLiteral("Port side and relay side share no wire: the light inside the 4N25 "
                          "is the only link."),
           Sketch::Below, false, QColor(70, 70, 70), 9.5);
}

void optoTriac(Sketch& s) {
    const qreal top = 120;
    const qreal bottom = 240;
    const QRectF box(260, 80, 170, 200);
    s.package(box);
    // Everything right of the LED is at mains potential, the opto's output half included.
    s.mainsArea({350, 20, 538, 352});
    s.text({box.center().x(), box.top() - 4}, QStringLiteral("MOC3041"), Sketch::Above, true);
    portSide(s, {box.left(), top}, {box.left(), bottom});
    optoInput(s, 300, top, bottom, box.left());

    // The opto-triac output: pin 6 at the top, pin 4 at the bottom.
    const qreal ox = 385;
    s.wire({{box.right(), top}, {ox, top}, {ox, 164}});
    s.triac({ox, 164}, {ox, 196});
    s.wire({{ox, 196}, {ox, bottom}, {box.right(), bottom}});
    s.text({box.right() - 6, top - 2}, QStringLiteral("6"), Sketch::Above, false, kInk, 8.5);
    s.text({box.right() - 6, bottom + 2}, QStringLiteral("4"), Sketch::Below, false, kInk, 8.5);

    // Mains side.
    const qreal live = 60;
    const qreal neutral = 330;
    const qreal tx = 690; // the power triac's main terminals
    const QPointF mt2(tx, 150);
    s.terminal({860, live});
    s.terminal({860, neutral});
    s.text({864, live - 12}, QStringLiteral("Mains Live"), Sketch::Left, true);
    s.text({864, neutral + 14}, QStringLiteral("Mains Neutral"), Sketch::Left, true);
    s.wire({{855.5, live}, {tx, live}});
    s.wire({{855.5, neutral}, {560, neutral}});
    s.lamp({tx, live}, mt2, 17);
    s.text({tx - 22, (live + mt2.y()) / 2}, QStringLiteral("L"), Sketch::Left, true);
    s.dot(mt2);

    // R2 from pin 6 to MT2; pin 4 drives the gate, R3 holds the gate at MT1.
    s.resistor({box.right(), top}, {590, top}, QStringLiteral("R2 360"), Sketch::Above);
    s.wire({{590, top}, {610, top}, {610, mt2.y()}, mt2});
    const QPointF gate(560, 266); // level with the triac's gate lead
    s.wire({{box.right(), bottom}, {gate.x(), bottom}, gate});
    s.dot(gate);
    s.triac(mt2, {tx, neutral}, gate);
    s.text({tx - 26, 200}, QStringLiteral("Triac -4A 400V or similar"), Sketch::Left, true);
    s.resistor(gate, {gate.x(), neutral}, QStringLiteral("R3 330"), Sketch::Left);
    s.dot({gate.x(), neutral});
    s.dot({tx, neutral});

    // Snubber across the triac: R4 and C1 in series.
    const qreal sx = 755;
    s.wire({mt2, {sx, mt2.y()}});
    s.resistor({sx, mt2.y()}, {sx, 200}, QStringLiteral("R4 39"), Sketch::Right);
    s.capacitor({sx, 200}, {sx, 280});
    s.text({sx + 16, 255}, QStringLiteral("C1 0.01u 400V"), Sketch::Right);
    s.wire({{sx, 280}, {sx, neutral}});
    s.dot({sx, neutral});

    s.danger({620, 406}, QStringLiteral("Danger : Mains current Keep Isolated at all times"));
    s.danger({620, 430}, QStringLiteral("Circuit is designed to be used on 110VAC to 220VAC"),
             10.5);
}

void solidStateRelay(Sketch& s) {
    const QRectF box(300, 100, 220, 180);
    const qreal plus = 150;
    const qreal minus = 230;
    // The relay isolates inside; its output terminals and all beyond carry mains voltage.
    s.mainsArea({box.right() + 24, 20, kWidth - 12 - box.right() - 24, 352});
    s.package(box);
    s.text(box.center() + QPointF(0, 12), QStringLiteral("SSR"), Sketch::Above, true, kInk, 18);
    s.text({box.left() + 8, box.top() + 16}, QStringLiteral("Input"), Sketch::Right, true);
    s.text({box.right() - 8, box.top() + 16}, QStringLiteral("Output"), Sketch::Left, true);
    s.text({box.left() + 8, plus}, QStringLiteral("+"), Sketch::Right, true);
    s.text({box.left() + 8, minus}, QStringLiteral("-"), Sketch::Right, true);
    s.text({box.center().x(), box.bottom() + 6}, QStringLiteral("Input :4 to 32VDC"),
           Sketch::Below);
    s.text({box.center().x(), box.bottom() + 28}, QStringLiteral("Load : 3A  250VAC"),
           Sketch::Below);
    portSide(s, {box.left(), plus}, {box.left(), minus});

    // Output: the switch between mains live and the lamp.
    const qreal live = 60;
    const qreal neutral = 330;
    const qreal lx = 720;
    s.terminal({860, live});
    s.terminal({860, neutral});
    s.text({864, live - 12}, QStringLiteral("Mains Live"), Sketch::Left, true);
    s.text({864, neutral + 14}, QStringLiteral("Mains Neutral"), Sketch::Left, true);
    s.wire({{box.right(), plus}, {600, plus}, {600, live}, {855.5, live}});
    s.wire({{box.right(), minus}, {lx, minus}});
    s.lamp({lx, minus}, {lx, neutral}, 22);
    s.text({lx - 28, 280}, QStringLiteral("L"), Sketch::Left, true);
    s.text({lx + 28, 280}, QStringLiteral("25 Watt Light"), Sketch::Right);
    s.wire({{lx, neutral}, {855.5, neutral}});

    s.danger({640, 410}, QStringLiteral("Danger : Mains current Keep Isolated at all times"));
}
} // namespace

CircuitSchematic::CircuitSchematic(Kind kind, QWidget* parent) : QWidget(parent), m_kind(kind) {
    setObjectName(QStringLiteral("picSchematic"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
}

QSize CircuitSchematic::canvasSize() {
    return {kWidth, kHeight};
}

QSize CircuitSchematic::sizeHint() const {
    return canvasSize();
}

QSize CircuitSchematic::minimumSizeHint() const {
    return canvasSize() * 0.7;
}

void CircuitSchematic::draw(QPainter& painter, QStringList* drawn) const {
    Sketch s(painter, drawn);
    switch (m_kind) {
    case Kind::RelayDriver:
        return relayDriver(s);
    case Kind::OptoTriac:
        return optoTriac(s);
    case Kind::SolidStateRelay:
        return solidStateRelay(s);
    }
}

QStringList CircuitSchematic::labels() const {
    QImage scratch(canvasSize(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&scratch);
    QStringList drawn;
    draw(painter, &drawn);
    drawn.removeAll(QString());
    return drawn;
}

void CircuitSchematic::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Keep the drawing's proportions and centre it.
    const qreal scale = qMin(width() / qreal(kWidth), height() / qreal(kHeight));
    painter.translate((width() - kWidth * scale) / 2, (height() - kHeight * scale) / 2);
    painter.scale(scale, scale);
    draw(painter);
}
