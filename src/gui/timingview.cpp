/*
 * Draws the recorder's samples as 13 logic traces over a window of m_span microseconds. The window
 * ends at the present while live, and at the frozen m_right otherwise. Paints are coalesced:
 * recordChanged marks the view dirty and starts the single-shot m_frame, which repaints once when
 * it fires, while m_idleFrame repaints every 250 ms so a live, shown view keeps scrolling. Pan and
 * pause freeze the right edge and goLive releases it; a drag pans, and a press released without a
 * drag sets the cursor. TimingPanel wraps the view in buttons kept in step through its signals.
 */
#include "gui/timingview.h"

#include "hw/port.h"
#include "io/timingrecorder.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {

// Indexed by row; rows 8 to 12 match TimingRecorder::kInputPins[row - 8].
const char* const kRowNames[TimingView::kRows] = {
    "D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7", "pin10", "pin11", "pin12", "pin13", "pin15"};

// The level of row r in a sample: 1, 0, or -1 when not known.
int levelOf(const TimingSample& s, int row) {
    // Rows 0 to 7 are bit row of the data byte.
    if (row < 8)
        return s.dataKnown ? (s.data >> row) & 1 : -1;
    // The recorder maps the row's pin to its bit in the status byte.
    const int bit = TimingRecorder::statusBitOfPin(TimingRecorder::kInputPins[row - 8]);
    return s.statusKnown ? (s.status >> bit) & 1 : -1;
}

// For example, 1500000 us with 3 decimals gives "1.500 s".
QString secondsText(qint64 us, int decimals) {
    return QString::number(double(us) / 1e6, 'f', decimals) + QStringLiteral(" s");
}

// A tick step of 1, 2 or 5 times a power of ten, about a tenth of the span.
qint64 tickStep(qint64 span) {
    // For a 10 s span: rough is 1250000, power is 1e6, m = 1 falls short and m = 2 gives a 2 s
    // step, so 5 ticks span the window.
    const double rough = double(span) / 8.0;
    // The floor of 1.0 keeps log10 defined and the power at least 1 for very short spans.
    const double power = std::pow(10.0, std::floor(std::log10(std::max(rough, 1.0))));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * power >= rough)
            return std::max<qint64>(1, qint64(m * power));
    }
    return qint64(10 * power);
}

} // namespace

// The clock defaults to the port's process time in microseconds; setClock replaces it.
TimingView::TimingView(TimingRecorder& recorder, QWidget* parent)
    : QWidget(parent), m_recorder(recorder), m_now([] { return Port::processMicroseconds(); }) {
    setObjectName(QStringLiteral("timingView"));
    // Opaque because paintEvent fills the whole rectangle before drawing.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
    setFocusPolicy(Qt::ClickFocus);
    setToolTip(QStringLiteral("Wheel: zoom. Drag: move in time. Click: read the levels."));
    setAccessibleName(QStringLiteral("Timing traces"));
    setAccessibleDescription(
        QStringLiteral("The levels of D0 to D7 and of input pins 10, 11, 12, 13 and 15 over "
                       "time. A click puts the cursor; its reading is shown beside the "
                       "view's buttons."));
    m_frame.setSingleShot(true);
    m_frame.setInterval(kFrameMs);
    connect(&m_frame, &QTimer::timeout, this, [this] {
        // A hidden view skips the paint but is still marked clean; showEvent repaints it in full.
        if (m_dirty && isVisible())
            update();
        m_dirty = false;
    });
    m_idleFrame.setInterval(kIdleFrameMs);
    connect(&m_idleFrame, &QTimer::timeout, this, [this] {
        // When a frame paint is pending, the idle tick leaves the repaint to it.
        if (!m_frame.isActive())
            update();
    });
    connect(&m_recorder, &TimingRecorder::sampleAdded, this, &TimingView::recordChanged);
    // Line marks cause a repaint only while they are shown.
    connect(&m_recorder, &TimingRecorder::lineMarked, this, [this] {
        if (m_lineMarks)
            recordChanged();
    });
}

void TimingView::setLineMarksShown(bool on) {
    // Returning on no change ends the round trip through the panel's check box, which calls back
    // here when set.
    if (on == m_lineMarks)
        return;
    m_lineMarks = on;
    Q_EMIT lineMarksShownChanged(on);
    update();
}

void TimingView::contextMenuEvent(QContextMenuEvent* event) {
    // Built for each opening; the action toggles the marks directly, and the menu is destroyed
    // when exec returns.
    QMenu menu(this);
    QAction* marks = menu.addAction(QStringLiteral("Script &Line Marks"));
    marks->setObjectName(QStringLiteral("actTimingLineMarks"));
    marks->setCheckable(true);
    marks->setChecked(m_lineMarks);
    connect(marks, &QAction::toggled, this, &TimingView::setLineMarksShown);
    menu.exec(event->globalPos());
}

void TimingView::recordChanged() {
    // Frozen while paused; hidden views are brought up to date when shown.
    if (m_paused || !m_live)
        return;
    m_dirty = true;
    // The timer starts only when idle, so every sample arriving within the same 33 ms waits for
    // one paint.
    if (isVisible() && !m_frame.isActive())
        m_frame.start();
}

void TimingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Showing restarts idle frames for a live view; the repaint catches up on samples that arrived
    // while the view was hidden.
    updateIdleFrames();
    update();
}

void TimingView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Hiding stops the idle frames.
    updateIdleFrames();
}

void TimingView::updateIdleFrames() {
    if (m_live && !m_paused && isVisible())
        m_idleFrame.start();
    else
        m_idleFrame.stop();
}

// While live, the instant of the last paint is used, so mouse positions map to what is on the
// screen and not to where the present has moved since. Before the first paint it falls back to the
// clock.
qint64 TimingView::shownRight() const {
    if (m_live)
        return m_paintedRight >= 0 ? m_paintedRight : m_now();
    return m_right;
}

void TimingView::setSpan(qint64 us) {
    // Clamped to 1 ms up to one hour; an unchanged span does nothing.
    const qint64 span = std::clamp(us, kMinSpanUs, kMaxSpanUs);
    if (span == m_span)
        return;
    // Only a frozen window can keep the cursor in place, because a live one follows the present.
    // With a 10 s span, the cursor 40% from the left and a new span of 5 s, m_right becomes cursor
    // + 3 s, so the cursor stays at 40%.
    if (m_cursor >= 0 && !m_live) {
        // Zoom around the cursor where there is one.
        const double at = double(m_cursor - leftEdge()) / double(m_span);
        m_right = m_cursor + qint64((1.0 - at) * double(span));
    }
    m_span = span;
    Q_EMIT spanChanged(span);
    update();
}

qint64 TimingView::rightEdge() const {
    // Unlike shownRight, this reads the clock rather than the last paint.
    return m_live ? m_now() : m_right;
}

void TimingView::pan(qint64 us) {
    if (us == 0)
        return;
    // Measured from the picture on the screen. Positive values move back in time.
    m_right = shownRight() - us;
    m_live = false;
    // Panning always pauses, and the signal turns the panel's button to Resume.
    if (!m_paused) {
        m_paused = true;
        Q_EMIT pausedChanged(true);
    }
    // Stops the idle frames, since the view is no longer live.
    updateIdleFrames();
    update();
}

void TimingView::setPaused(bool on) {
    if (on == m_paused)
        return;
    if (on) {
        // Pausing freezes the edge exactly where the last live paint put it.
        m_right = shownRight(); // frozen where the user saw it
        m_live = false;
    } else {
        m_live = true;
    }
    m_paused = on;
    Q_EMIT pausedChanged(on);
    updateIdleFrames();
    update();
}

void TimingView::goLive() {
    setPaused(false);
    // Set again because setPaused returns early on a view that is already unpaused.
    m_live = true;
    updateIdleFrames();
    update();
}

void TimingView::setCursorTime(qint64 us) {
    // Any value is taken, including -1 for none; the signal sends the new reading to the panel's
    // label, which is empty when there is no cursor.
    m_cursor = us;
    Q_EMIT cursorChanged(cursorText());
    update();
}

QString TimingView::cursorText() const {
    if (m_cursor < 0)
        return QString();
    // The recorder gives the levels in force at that instant.
    const TimingSample s = m_recorder.at(m_cursor);
    QString text = secondsText(m_cursor, 6) + QStringLiteral("   D7..D0 ");
    // For example, data 5 reads "00000101 (5)".
    text += s.dataKnown ? QString::number(s.data, 2).rightJustified(8, QLatin1Char('0')) +
                              QStringLiteral(" (") + QString::number(s.data) + QLatin1Char(')')
                        : QStringLiteral("unknown");
    for (int row = 8; row < kRows; ++row) {
        const int level = levelOf(s, row);
        text += QStringLiteral("   ") + QLatin1String(kRowNames[row]) + QLatin1Char(' ') +
                (level < 0 ? QStringLiteral("?") : QString::number(level));
    }
    return text;
}

qint64 TimingView::timeAtX(int x) const {
    // Both mappings cover only the trace area right of the labels, at least 1 pixel wide to avoid
    // a division by zero. With w = 600 and a 10 s span, x = kLabelWidth + 300 is the left edge
    // plus 5 s; xAtTime is the inverse, rounded to the nearest pixel.
    const int w = std::max(1, width() - kLabelWidth);
    return leftEdge() + qint64(double(x - kLabelWidth) * double(m_span) / double(w));
}

int TimingView::xAtTime(qint64 us) const {
    const int w = std::max(1, width() - kLabelWidth);
    return kLabelWidth + int(std::llround(double(us - leftEdge()) * double(w) / double(m_span)));
}

QRect TimingView::rowRect(int row) const {
    // With line marks, their numbers get a band of their own above the axis.
    const int marks = m_lineMarks ? kMarkBand : 0;
    // The height left after the axis, and after the mark band when shown, is shared equally. For
    // example, a height of 240 with no marks gives (240 - 18) / 13 = 17 pixels a row. Rows start
    // at y = 0, and the band lies between the last row and the axis.
    const int h = std::max(1, (height() - kAxisHeight - marks) / kRows);
    return QRect(kLabelWidth, row * h, width() - kLabelWidth, h);
}

void TimingView::paintEvent(QPaintEvent*) {
    // Counted for framesPainted.
    ++m_frames;
    QPainter p(this);
    const QPalette& pal = palette();
    p.fillRect(rect(), pal.color(QPalette::Base));
    if (m_live)
        m_paintedRight = m_now();
    const qint64 right = shownRight();
    const qint64 left = right - m_span;
    const QColor outputs(0, 140, 60);
    const QColor inputs(30, 90, 200);
    const QColor unknown(160, 160, 160);

    // Time axis and grid.
    const qint64 step = tickStep(m_span);
    // Label decimals follow the step: 0 from 1 s, 1 from 100 ms, 2 from 10 ms, otherwise 3, and 3
    // more below 1 ms, so a 500 us step is labelled to 6 decimals.
    const int decimals = step >= 1'000'000 ? 0 : step >= 100'000 ? 1 : step >= 10'000 ? 2 : 3;
    p.setPen(pal.color(QPalette::Mid));
    const int axisTop = height() - kAxisHeight;
    // Ticks run from a multiple of the step, and any that fall left of the trace area are skipped.
    for (qint64 t = (left / step) * step; t <= right; t += step) {
        const int x = xAtTime(t);
        if (x < kLabelWidth)
            continue;
        p.setPen(QColor(225, 225, 225));
        p.drawLine(x, 0, x, axisTop);
        p.setPen(pal.color(QPalette::Text));
        // Centred under its tick, but whole: pulled in at the right edge.
        const QString label = secondsText(t, std::max(0, decimals + (step < 1000 ? 3 : 0)));
        const int w = p.fontMetrics().horizontalAdvance(label) + 4;
        const int left = std::min(x - w / 2, width() - w);
        p.drawText(QRect(left, axisTop, w, kAxisHeight), Qt::AlignCenter, label);
    }

    const auto& samples = m_recorder.samples();
    // First sample after the left edge; the levels before it come from at().
    auto first = std::upper_bound(samples.begin(), samples.end(), left,
                                  [](qint64 t, const TimingSample& s) { return t < s.us; });
    const TimingSample start = m_recorder.at(left);
    const int xRight = width();
    // Row names in a font that fits a short row.
    const int rowHeight = rowRect(0).height();
    // The font shrinks to one pixel under the row height, but never below 6 pixels.
    if (p.fontMetrics().height() > rowHeight) {
        QFont small = p.font();
        small.setPixelSize(std::max(6, rowHeight - 1));
        p.setFont(small);
    }

    for (int row = 0; row < kRows; ++row) {
        const QRect r = rowRect(row);
        p.setPen(pal.color(QPalette::Text));
        p.drawText(QRect(2, r.top(), kLabelWidth - 4, r.height()), Qt::AlignVCenter,
                   QLatin1String(kRowNames[row]));
        // High and low sit 3 pixels inside the row; an unknown level is drawn midway.
        const int high = r.top() + 3;
        const int low = r.bottom() - 3;
        auto yOf = [&](int level) { return level < 0 ? (high + low) / 2 : level ? high : low; };
        const QColor colour = row < 8 ? outputs : inputs;
        int level = levelOf(start, row);
        int x = kLabelWidth;
        QPolygon line;
        line << QPoint(x, yOf(level));
        // Fills the stretch from x to toX with a light band when the level is high, then moves x
        // on; it does nothing if toX is not ahead of x.
        auto segmentEnd = [&](int toX) {
            if (toX <= x)
                return;
            if (level == 1)
                p.fillRect(QRect(x, high, toX - x, low - high), colour.lighter(185));
            x = toX;
        };
        // Many changes in one pixel column make one bar across the row, so a fast script
        // costs a few points per column, however many samples it left.
        int lastX = -1;
        bool busy = false;
        for (auto it = first; it != samples.end() && it->us <= right; ++it) {
            const int next = levelOf(*it, row);
            // Samples that do not change this row add no point.
            if (next == level)
                continue;
            const int at = std::max(kLabelWidth, xAtTime(it->us));
            // A second change in the same pixel column draws one full-height bar the first time,
            // then only tracks the level.
            if (at == lastX) {
                if (!busy)
                    line << QPoint(at, high) << QPoint(at, low);
                busy = true;
                level = next;
                continue;
            }
            // Leaving a busy column, the line resumes from the level it settled on.
            if (busy)
                line << QPoint(lastX, yOf(level));
            busy = false;
            segmentEnd(at);
            // A step: one point at the old level, then one at the new level.
            line << QPoint(at, yOf(level)) << QPoint(at, yOf(next));
            level = next;
            lastX = at;
        }
        if (busy)
            line << QPoint(lastX, yOf(level));
        // The levels hold up to the present, never beyond it.
        const int end = std::min(xRight, xAtTime(std::min(right, m_now())));
        segmentEnd(std::max(end, x));
        line << QPoint(std::max(end, x), yOf(level));
        // A row with no changes and an unknown level has only its two end points and is drawn
        // grey.
        p.setPen(QPen(level < 0 && line.size() == 2 ? unknown : colour, 1.5));
        p.drawPolyline(line);
        p.setPen(QColor(235, 235, 235));
        p.drawLine(kLabelWidth, r.bottom(), xRight, r.bottom());
    }

    if (m_lineMarks) {
        // A tick across the axis line per line start, numbered where there is room.
        const QColor markColour(150, 0, 150);
        const auto& marks = m_recorder.lineMarks();
        // lower_bound relies on the marks being in time order.
        auto mark = std::lower_bound(marks.begin(), marks.end(), left,
                                     [](const LineMark& m, qint64 t) { return m.us < t; });
        int lastLabelRight = -1;
        int lastX = -1;
        // Saved and restored so the small font and purple pen do not reach the cursor and the
        // paused text.
        p.save();
        QFont small = p.font();
        small.setPixelSize(9);
        p.setFont(small);
        p.setPen(QPen(markColour, 1));
        for (; mark != marks.end() && mark->us <= right; ++mark) {
            const int x = xAtTime(mark->us);
            if (x < kLabelWidth || x == lastX)
                continue; // a script without waits: one tick per pixel column
            lastX = x;
            p.drawLine(x, axisTop - 5, x, axisTop + 3);
            const QString number = QString::number(mark->line);
            const int w = p.fontMetrics().horizontalAdvance(number);
            // A number is drawn only if it starts past the end of the previous one and fits inside
            // the widget.
            if (x + 2 > lastLabelRight + 2 && x + 2 + w < width()) {
                p.drawText(QPoint(x + 2, axisTop - 2), number);
                lastLabelRight = x + 2 + w;
            }
        }
        p.restore();
    }

    // The cursor is drawn only when its time lies inside the window.
    if (m_cursor >= 0 && m_cursor >= left && m_cursor <= right) {
        p.setPen(QPen(QColor(200, 0, 0), 1, Qt::DashLine));
        const int x = xAtTime(m_cursor);
        p.drawLine(x, 0, x, axisTop);
    }
    if (m_paused) {
        p.setPen(pal.color(QPalette::Text));
        p.drawText(rect().adjusted(0, 0, -4, -kAxisHeight), Qt::AlignRight | Qt::AlignTop,
                   QStringLiteral("paused"));
    }
}

void TimingView::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    // With Shift, a wheel turn up moves back a tenth of the span and any other turn moves forward.
    // Without Shift, up zooms in, down zooms out, and no turn does nothing. The event is always
    // accepted.
    if (event->modifiers() & Qt::ShiftModifier)
        pan(delta > 0 ? m_span / 10 : -m_span / 10);
    else if (delta > 0)
        zoomIn();
    else if (delta < 0)
        zoomOut();
    event->accept();
}

void TimingView::mousePressEvent(QMouseEvent* event) {
    // Other buttons leave m_pressX at -1, so moves and releases ignore them.
    if (event->button() != Qt::LeftButton)
        return;
    m_pressX = int(event->position().x());
    // The drag is measured from the right edge at the press.
    m_pressRight = shownRight();
    m_dragging = false;
}

void TimingView::mouseMoveEvent(QMouseEvent* event) {
    if (m_pressX < 0)
        return;
    const int dx = int(event->position().x()) - m_pressX;
    // A dead zone of 4 pixels lets a slightly shaky click still set the cursor.
    if (!m_dragging && std::abs(dx) < 4)
        return;
    m_dragging = true;
    const int w = std::max(1, width() - kLabelWidth);
    // With a 10 s span, w = 600 and a drag of 60 pixels to the right, target is the press edge
    // less 1 s. pan then sets m_right to target exactly, so the picture follows the pointer.
    const qint64 target = m_pressRight - qint64(double(dx) * double(m_span) / double(w));
    pan(shownRight() - target);
}

void TimingView::mouseReleaseEvent(QMouseEvent* event) {
    // Only a press released without a drag, inside the trace area, sets the cursor. The press
    // state is reset in every case.
    if (m_pressX >= 0 && !m_dragging && event->button() == Qt::LeftButton &&
        event->position().x() >= kLabelWidth)
        setCursorTime(timeAtX(int(event->position().x())));
    m_pressX = -1;
    m_dragging = false;
}

TimingPanel::TimingPanel(TimingRecorder& recorder, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("timingPanel"));
    // Every widget is parented to the panel, so Qt deletes them with it.
    m_view = new TimingView(recorder, this);
    m_pause = new QPushButton(QStringLiteral("Pause"), this);
    m_pause->setObjectName(QStringLiteral("cmdTimingPause"));
    m_pause->setCheckable(true);
    auto* live = new QPushButton(QStringLiteral("Now"), this);
    live->setObjectName(QStringLiteral("cmdTimingLive"));
    live->setToolTip(QStringLiteral("Back to the present, scrolling"));
    auto* zoomIn = new QPushButton(QStringLiteral("Zoom in"), this);
    zoomIn->setObjectName(QStringLiteral("cmdTimingZoomIn"));
    auto* zoomOut = new QPushButton(QStringLiteral("Zoom out"), this);
    zoomOut->setObjectName(QStringLiteral("cmdTimingZoomOut"));
    auto* span = new QLabel(this);
    span->setObjectName(QStringLiteral("lblTimingSpan"));
    m_lineMarks = new QCheckBox(QStringLiteral("Line marks"), this);
    m_lineMarks->setObjectName(QStringLiteral("chkTimingLineMarks"));
    m_lineMarks->setToolTip(
        QStringLiteral("A tick on the time axis where each script line starts"));
    m_cursor = new QLabel(QStringLiteral("Click the traces to read time and levels."), this);
    m_cursor->setObjectName(QStringLiteral("lblTimingCursor"));
    m_cursor->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* bar = new QHBoxLayout;
    bar->addWidget(m_pause);
    bar->addWidget(live);
    bar->addWidget(zoomIn);
    bar->addWidget(zoomOut);
    bar->addWidget(span);
    bar->addWidget(m_lineMarks);
    bar->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->addLayout(bar);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_cursor);

    // For example, a 10 s span reads "window 10 s" and 500 ms reads "window 0.500 s".
    auto showSpan = [this, span] {
        span->setText(QStringLiteral("window %1")
                          .arg(secondsText(m_view->span(), m_view->span() >= 1'000'000 ? 0 : 3)));
    };
    showSpan();
    // The button and the view signal each other; the loop ends because setPaused ignores an
    // unchanged value and setChecked with the same value emits nothing.
    connect(m_pause, &QPushButton::toggled, m_view, &TimingView::setPaused);
    connect(m_view, &TimingView::pausedChanged, this, [this](bool paused) {
        m_pause->setChecked(paused);
        m_pause->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    });
    connect(m_lineMarks, &QCheckBox::toggled, m_view, &TimingView::setLineMarksShown);
    connect(m_view, &TimingView::lineMarksShownChanged, m_lineMarks, &QCheckBox::setChecked);
    connect(live, &QPushButton::clicked, m_view, &TimingView::goLive);
    connect(zoomIn, &QPushButton::clicked, m_view, &TimingView::zoomIn);
    connect(zoomOut, &QPushButton::clicked, m_view, &TimingView::zoomOut);
    connect(m_view, &TimingView::spanChanged, this, showSpan);
    connect(m_view, &TimingView::cursorChanged, m_cursor, &QLabel::setText);
}
