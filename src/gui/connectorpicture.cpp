/*
 * Draws a DB-25 connector inside a group box, from fixed pixel constants. Nine pins get real
 * read-only line edits placed over the picture; the other pins are painted circles, and the data
 * pins light up from the bit row. pinCenter is the single source of pin positions for painting,
 * for placing the child widgets and for tooltips, so a geometry change made there moves all three
 * together. bind() must come before the panel-driven parts work: it stores the panel and connects
 * its signals, which refresh the texts, the input indicators and the painting. On a simulated
 * port, left clicks on input boxes reach eventFilter and toggle that input.
 */
#include "gui/connectorpicture.h"

#include <algorithm>

#include "app/portpanel.h"
#include "hw/port.h"

#include <QHelpEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionGroupBox>
#include <QStylePainter>
#include <QToolTip>

namespace {
// Geometry of the drawing, in pixels from the top left of the contents.
constexpr int kPitch = 32; // distance between two pins of a row
constexpr int kBoxW = 26;  // pin box
constexpr int kBoxH = 22;
constexpr int kSide = 64;   // from the flange's outer edge to the centre of pin 13
constexpr int kBitsTop = 6; // bit row
constexpr int kFlangeTop = 30;
constexpr int kShellTop = 38;
constexpr int kTopRow = 58;    // centre line of pins 1..13
constexpr int kBottomRow = 94; // centre line of pins 14..25
constexpr int kShellBottom = 114;
constexpr int kFlangeBottom = 122;
constexpr int kNumbersTop = 126;
constexpr int kHintTop = 148;
constexpr int kHeight = 168;
// 13 pins span 12 pitches, plus kSide on each side: 12 * 32 + 128 = 512 px.
constexpr int kWidth = 12 * kPitch + 2 * kSide;
constexpr int kPinRadius = 5;

const QColor kActive(0xFF, 0xFF, 0x00);
const QColor kRemoteHeading(0x00, 0x00, 0xFF);

// The pins that get a box. Which of them are inputs comes from PortPanel::kInputPins, and every
// input pin has to be among these, since bind and showIndicators look up its box.
const int kBoxPins[] = {1, 10, 11, 12, 13, 14, 15, 16, 17};

bool isInputPin(int pin) {
    for (int p : PortPanel::kInputPins) {
        if (p == pin)
            return true;
    }
    return false;
}

// Pins 2..9 carry D0..D7, so pin 2 reads D0 and pin 9 reads D7; pins 18 and up are marked ground.
QString pinToolTip(int pin) {
    if (pin >= 2 && pin <= 9)
        return QStringLiteral("Pin %1 (D%2)").arg(pin).arg(pin - 2);
    if (pin >= 18)
        return QStringLiteral("Pin %1 (ground)").arg(pin);
    return QStringLiteral("Pin %1").arg(pin);
}
} // namespace

BitRow::BitRow(int pitch, QWidget* parent) : QLabel(parent), m_pitch(pitch) {
    QFont f = font();
    f.setBold(true);
    setFont(f);
}

QSize BitRow::sizeHint() const {
    // The width is at least 8 pitches even when the text is shorter. For example, 8 digits at a 32
    // px pitch give 256 px.
    return {int(qMax<qsizetype>(8, text().size())) * m_pitch, fontMetrics().height() + 4};
}

void BitRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    const QString bits = text();
    // Right-aligned: the last digit (bit 0) sits over pin 2 whatever the length.
    for (qsizetype k = 0; k < bits.size(); ++k) {
        // Example: for "10110011", k = 0 gives fromRight 7, so the first digit's cell starts 256
        // px left of the right edge and the last digit fills the rightmost 32 px.
        const int fromRight = int(bits.size() - 1 - k);
        const QRect cell(width() - (fromRight + 1) * m_pitch, 0, m_pitch, height());
        p.drawText(cell, Qt::AlignCenter, QString(bits.at(k)));
    }
}

ConnectorPicture::ConnectorPicture(QWidget* parent) : QGroupBox(parent) {
    setObjectName(QStringLiteral("Frmeport"));
    setTitle(QStringLiteral("Local Printer Port"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    QFont boxFont = font();
    boxFont.setBold(true);
    for (int pin : kBoxPins) {
        auto* box = new QLineEdit(QStringLiteral("0"), this);
        box->setObjectName(QStringLiteral("Txtc%1").arg(pin));
        box->setToolTip(QStringLiteral("Pin %1").arg(pin));
        // Read out apart from each other, not as nine boxes named after the frame.
        const bool input =
            std::find(std::begin(PortPanel::kInputPins), std::end(PortPanel::kInputPins), pin) !=
            std::end(PortPanel::kInputPins);
        box->setAccessibleName(input ? QStringLiteral("Pin %1 input").arg(pin)
                                     : QStringLiteral("Pin %1").arg(pin));
        box->setAccessibleDescription(input ? QString()
                                            : QStringLiteral("Not read or driven by the program"));
        box->setReadOnly(true);
        // The boxes only display values and never take focus; clicks on them arrive through the
        // event filter installed below.
        box->setFocusPolicy(Qt::NoFocus);
        box->setAlignment(Qt::AlignCenter);
        box->setFont(boxFont);
        box->setFixedSize(kBoxW, kBoxH);
        box->setTextMargins(0, 0, 0, 0);
        box->installEventFilter(this);
        // The map is keyed by pin, so placeChildren and pinBox find each box from its pin number.
        m_boxes.insert(pin, box);
    }
    // The order 13, 1, 25, 14 must match the pins array in placeChildren, which places these
    // labels by index.
    for (const char* number : {"13", "1", "25", "14"}) {
        auto* label = new QLabel(QString::fromLatin1(number), this);
        label->setAlignment(Qt::AlignCenter);
        m_pinNumbers.append(label);
    }
    m_ground = new QLabel(this);
    m_ground->setAlignment(Qt::AlignCenter);
    m_bits = new BitRow(kPitch, this);
    m_bits->setObjectName(QStringLiteral("lblBinary3"));
    m_bits->setToolTip(QStringLiteral("Data register, D7 over pin 9 .. D0 over pin 2"));
    m_statusBits = new QLabel(this);
    m_statusBits->setObjectName(QStringLiteral("lblBinary4"));
    // Kept up to date with statusBinary while it stays hidden.
    m_statusBits->hide();
    m_simulated = new QLabel(
        QStringLiteral("Simulated port: click an input box to ground or release that pin"), this);
    m_simulated->setAlignment(Qt::AlignCenter);
    QFont hint = font();
    hint.setItalic(true);
    m_simulated->setFont(hint);
    m_simulated->hide();
    // The picture shows whichever data byte changed last; the client says whose.
    m_byteSource = new QLabel(this);
    m_byteSource->setObjectName(QStringLiteral("lblPictureByteSource"));
    m_byteSource->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_byteSource->setFont(hint);
    m_byteSource->setToolTip(QStringLiteral("Whose data byte the bit row and the data pins show"));
    m_byteSource->setAccessibleName(QStringLiteral("Data byte shown"));
    m_byteSource->hide();
    // Placed once now; resizeEvent places the children again whenever the contents rectangle
    // changes.
    placeChildren();
}

void ConnectorPicture::bind(PortPanel& panel) {
    // Stored for later use by showIndicators, headingColour and eventFilter, which all do nothing
    // panel-related until it is set.
    m_panel = &panel;
    const bool client = panel.role() == PortPanel::Role::Client;
    m_ground->setObjectName(client ? QStringLiteral("Label2") : QStringLiteral("Label4"));
    m_ground->setText(client ? QStringLiteral("<-------Ground--------->")
                             : QStringLiteral("<-----Ground----->"));

    auto showHeading = [this, &panel] {
        setTitle(panel.heading());
        update();
    };
    showHeading();
    connect(&panel, &PortPanel::headingChanged, this, showHeading);

    auto showBits = [this](const QString& bits) {
        m_bits->setText(bits);
        // The bit row's width comes from its text length, so it is placed again on every change.
        placeChildren();
        update(); // the data pins follow the bits
    };
    showBits(panel.pictureBits());
    connect(&panel, &PortPanel::pictureBitsChanged, this, showBits);

    auto showSource = [this, &panel] {
        const QString target = panel.pictureRemoteTarget();
        m_byteSource->setText(target.isEmpty() ? QStringLiteral("local")
                                               : QStringLiteral("remote: %1").arg(target));
    };
    showSource();
    // The source label listens to the same signal as the bits, because it names whose byte those
    // bits are.
    connect(&panel, &PortPanel::pictureBitsChanged, this, showSource);
    // Only the client shows whose byte is displayed.
    m_byteSource->setVisible(client);

    m_statusBits->setText(panel.statusBinary());
    connect(&panel, &PortPanel::statusBinaryChanged, m_statusBits, &QLabel::setText);

    showIndicators();
    connect(&panel, &PortPanel::indicatorsChanged, this, &ConnectorPicture::showIndicators);

    m_clickable = panel.port().isSimulated();
    m_simulated->setVisible(m_clickable);
    for (int pin : PortPanel::kInputPins)
        m_boxes.value(pin)->setCursor(m_clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void ConnectorPicture::showIndicators() {
    if (!m_panel)
        return;
    for (int pin : PortPanel::kInputPins) {
        QLineEdit* box = m_boxes.value(pin);
        box->setText(m_panel->indicatorText(pin));
        box->setAccessibleDescription(
            m_panel->indicatorActive(pin)
                ? QStringLiteral("Input pin %1, active, shows %2").arg(pin).arg(box->text())
                : QStringLiteral("Input pin %1, not active, shows %2").arg(pin).arg(box->text()));
        // Active inputs get a yellow base with black text. Inactive ones go back to a default
        // palette.
        if (m_panel->indicatorActive(pin)) {
            QPalette pal = box->palette();
            pal.setColor(QPalette::Base, kActive);
            pal.setColor(QPalette::Text, Qt::black);
            box->setPalette(pal);
        } else {
            box->setPalette(QPalette()); // the window's own background
        }
    }
}

QColor ConnectorPicture::headingColour() const {
    return m_panel && m_panel->headingRemote() ? kRemoteHeading : QColor(Qt::black);
}

QSize ConnectorPicture::sizeHint() const {
    const QMargins m = contentsMargins();
    // The 8 px added to the width is horizontal slack beyond the drawing and the margins.
    return {kWidth + m.left() + m.right() + 8, kHeight + m.top() + m.bottom()};
}

QPointF ConnectorPicture::pinCenter(int pin) const {
    const QRect c = contentsRect();
    // Centres the drawing in the contents and then moves kSide in. Example: contents 520 px wide
    // starting at x 10 give pin 13 at 10 + 4 + 64 = 78 and pin 1 at 78 + 12 * 32 = 462.
    const double x0 = c.left() + (c.width() - kWidth) / 2.0 + kSide; // pin 13
    const double top = c.top();
    if (pin >= 1 && pin <= 13)
        return {x0 + (13 - pin) * kPitch, top + kTopRow};
    // The lower row is shifted half a pitch right: pin 25 sits at x0 + 16 and pin 14 at x0 + 368.
    // Any pin outside 1..13, even an out-of-range one, ends up on this row.
    return {x0 + kPitch / 2.0 + (25 - pin) * kPitch, top + kBottomRow};
}

QRectF ConnectorPicture::shellRect() const {
    const QPointF left = pinCenter(13);
    const QPointF right = pinCenter(1);
    const double top = contentsRect().top();
    // Spans from kSide left of pin 13 to kSide right of pin 1, which is kWidth wide, and from
    // kFlangeTop to kFlangeBottom.
    return {left.x() - kSide, top + kFlangeTop, right.x() - left.x() + 2 * kSide,
            double(kFlangeBottom - kFlangeTop)};
}

void ConnectorPicture::placeChildren() {
    for (auto it = m_boxes.cbegin(); it != m_boxes.cend(); ++it) {
        const QPointF c = pinCenter(it.key());
        // Adding 0.5 before truncating rounds the positive coordinates to the nearest pixel.
        it.value()->move(int(c.x() - kBoxW / 2.0 + 0.5), int(c.y() - kBoxH / 2.0 + 0.5));
    }
    const int top = contentsRect().top();
    const int lineH = fontMetrics().height() + 2;
    auto centreOn = [](QWidget* w, double x, int y, int width, int height) {
        w->setGeometry(int(x - width / 2.0 + 0.5), y, width, height);
    };
    const int pins[] = {13, 1, 25, 14};
    for (int i = 0; i < 4; ++i) {
        // Numbers 13 and 1 go above, on the bit row's line, clear of the digits over pins 9..2.
        // Numbers 25 and 14 go below the shell.
        const int y = pins[i] <= 13 ? top + kBitsTop : top + kNumbersTop;
        centreOn(m_pinNumbers[i], pinCenter(pins[i]).x(), y, kPitch, lineH);
    }
    // Ground: under pins 25..18.
    const double groundX = (pinCenter(24).x() + pinCenter(18).x()) / 2.0;
    // The label is centred on pin 21 and is 6 pitches wide, so it reaches from pin 24's centre to
    // pin 18's.
    centreOn(m_ground, groundX, top + kNumbersTop, 6 * kPitch, lineH);
    // Bit row: its right edge half a pitch right of pin 2.
    const QSize bits = m_bits->sizeHint();
    // The right edge lies half a pitch past pin 2, so with 32 px cells the last digit is centred
    // over pin 2, the one before it over pin 3, and so on up to pin 9.
    m_bits->setGeometry(int(pinCenter(2).x() + kPitch / 2.0 + 0.5) - bits.width(), top + kBitsTop,
                        bits.width(), bits.height());
    m_simulated->setGeometry(contentsRect().left(), top + kHintTop, contentsRect().width(), lineH);
    // On the title's line, right, clear of the title at the left.
    m_byteSource->setGeometry(width() / 2, 0, width() / 2 - 8, qMax(lineH, top));
}

void ConnectorPicture::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    placeChildren();
}

void ConnectorPicture::paintEvent(QPaintEvent*) {
    QStylePainter sp(this);
    QStyleOptionGroupBox opt;
    initStyleOption(&opt);
    // Some styles (Fusion) draw the title in the palette's text colour, others in textColor.
    opt.textColor = headingColour();
    opt.palette.setColor(QPalette::WindowText, headingColour());
    sp.drawComplexControl(QStyle::CC_GroupBox, opt);

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor line(0x4a, 0x4f, 0x57);

    // Flange with its two screw holes.
    const QRectF flange = shellRect();
    p.setPen(QPen(line, 1.5));
    p.setBrush(QColor(0xd9, 0xdc, 0xe0));
    p.drawRoundedRect(flange, 8, 8);
    const double screwY = flange.center().y();
    p.setBrush(palette().color(QPalette::Window));
    // The two screw holes sit 22 px in from each end of the flange. They are filled with the
    // window colour so they look cut out.
    for (double x : {flange.left() + 22, flange.right() - 22})
        p.drawEllipse(QPointF(x, screwY), 7, 7);

    // The D-shaped shell: the row of 13 is wider than the row of 12.
    const double top = contentsRect().top();
    // The top edge lies 24 px beyond pins 13 and 1, and the bottom edge 22 px beyond pins 25 and
    // 14. With the half-pitch shift this makes the top 432 px wide and the bottom 396 px, and the
    // quadTo calls round the four corners over about 8 px.
    const double topL = pinCenter(13).x() - 24, topR = pinCenter(1).x() + 24;
    const double botL = pinCenter(25).x() - 22, botR = pinCenter(14).x() + 22;
    QPainterPath shell;
    shell.moveTo(topL + 8, top + kShellTop);
    shell.lineTo(topR - 8, top + kShellTop);
    shell.quadTo(topR, top + kShellTop, topR - 1, top + kShellTop + 8);
    shell.lineTo(botR, top + kShellBottom - 8);
    shell.quadTo(botR - 1, top + kShellBottom, botR - 9, top + kShellBottom);
    shell.lineTo(botL + 9, top + kShellBottom);
    shell.quadTo(botL + 1, top + kShellBottom, botL, top + kShellBottom - 8);
    shell.lineTo(topL + 1, top + kShellTop + 8);
    shell.quadTo(topL, top + kShellTop, topL + 8, top + kShellTop);
    QLinearGradient fill(0, top + kShellTop, 0, top + kShellBottom);
    fill.setColorAt(0, QColor(0x3c, 0x41, 0x48));
    fill.setColorAt(1, QColor(0x2a, 0x2e, 0x33));
    p.setPen(QPen(line, 2));
    p.setBrush(fill);
    p.drawPath(shell);

    // Pins without a box: data lines lit by the bit row, ground pins grey.
    const QString bits = m_bits->text();
    for (int pin = 2; pin <= 25; ++pin) {
        // Boxed pins are drawn by their line edits, and pins 10..17 are left out here.
        if (m_boxes.contains(pin) || (pin > 9 && pin < 18))
            continue;
        QColor colour(0x9a, 0xa0, 0xa6);
        if (pin <= 9) {
            // Counts from the right so that pin 2 reads the last digit. Example: with bits "101",
            // pin 4 reads index 0 and is lit, while pin 5 gets index -1 and stays off.
            const qsizetype at = bits.size() - 1 - (pin - 2);
            const bool on = at >= 0 && bits.at(at) == QLatin1Char('1');
            colour = on ? QColor(0xff, 0x52, 0x3d) : QColor(0x6b, 0x72, 0x7a);
        }
        p.setPen(QPen(QColor(0xe8, 0xea, 0xed), 1));
        p.setBrush(colour);
        p.drawEllipse(pinCenter(pin), kPinRadius + 1, kPinRadius + 1);
    }
}

bool ConnectorPicture::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        for (int pin = 2; pin <= 25; ++pin) {
            if (m_boxes.contains(pin))
                continue;
            // Only unboxed pins are checked here, since the boxes have tooltips of their own. A
            // pin is hit within kPinRadius + 4 = 9 px of its centre.
            if (QLineF(help->pos(), pinCenter(pin)).length() <= kPinRadius + 4) {
                QToolTip::showText(help->globalPos(), pinToolTip(pin), this);
                return true;
            }
        }
        QToolTip::hideText();
        // Away from any pin, the tooltip is hidden and the event is marked handled, so the group
        // box shows no tooltip of its own.
        event->ignore();
        return true;
    }
    return QGroupBox::event(event);
}

bool ConnectorPicture::eventFilter(QObject* watched, QEvent* event) {
    // Only left presses matter, and only on a bound, simulated port; everything else goes to the
    // base class.
    if (event->type() != QEvent::MouseButtonPress || !m_clickable || !m_panel)
        return QGroupBox::eventFilter(watched, event);
    if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
        return false;
    for (auto it = m_boxes.cbegin(); it != m_boxes.cend(); ++it) {
        if (it.value() == watched && isInputPin(it.key())) {
            m_panel->toggleSimulatedInput(it.key());
            // Returning true consumes the press, so the read-only box never receives it.
            return true;
        }
    }
    return false;
}
