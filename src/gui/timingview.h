#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class TimingRecorder;

// The port's levels as logic traces: D0..D7 and the inputs pin 10, 11, 12, 13, 15 over a
// time window that scrolls with the present (default 10 s). Wheel zooms, dragging pans,
// a click puts the cursor that reads time and levels where the picture shows it. Painted
// when the record changes, at most about 30 times a second; while nothing changes a live
// view still scrolls, a few times a second; a paused or hidden one is not painted.
class TimingView : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kDefaultSpanUs = 10'000'000;
    static constexpr qint64 kMinSpanUs = 1'000;
    static constexpr qint64 kMaxSpanUs = 3'600'000'000LL;
    static constexpr int kFrameMs = 33;
    static constexpr int kIdleFrameMs = 250; // the present moves on without samples too
    static constexpr int kLabelWidth = 52;
    static constexpr int kAxisHeight = 18;
    static constexpr int kMarkBand = 11; // the line marks' numbers, when shown
    static constexpr int kRows = 13;

    explicit TimingView(TimingRecorder& recorder, QWidget* parent = nullptr);

    qint64 span() const { return m_span; }
    void setSpan(qint64 us);
    void zoomIn() { setSpan(m_span / 2); }
    void zoomOut() { setSpan(m_span * 2); }
    // Right edge of the window: the present while live, else where the user left it.
    qint64 rightEdge() const;
    // Moves the window back (positive) or forward in time; leaves the live view.
    void pan(qint64 us);
    bool paused() const { return m_paused; }
    void setPaused(bool on);
    // Back to the present, scrolling again.
    void goLive();

    // The cursor: a time, or none (-1).
    void setCursorTime(qint64 us);
    qint64 cursorTime() const { return m_cursor; }
    // "12.345678 s  D7..D0 10000001 (129)  pin10 1  pin11 0 ..." at the cursor.
    QString cursorText() const;

    qint64 timeAtX(int x) const;
    int xAtTime(qint64 us) const;
    // Top of trace row 0..12 (D0..D7, pin10, pin11, pin12, pin13, pin15).
    QRect rowRect(int row) const;

    // A tick on the time axis where each script line started (off unless asked for; the
    // context menu and the panel's check box turn it on).
    bool lineMarksShown() const { return m_lineMarks; }
    void setLineMarksShown(bool on);

    // The present in the process's time; tests fix it.
    void setClock(std::function<qint64()> now) { m_now = std::move(now); }
    int framesPainted() const { return m_frames; }

    QSize sizeHint() const override { return {640, 13 * 16 + kAxisHeight}; }
    QSize minimumSizeHint() const override { return {320, 13 * 9 + kAxisHeight}; }

Q_SIGNALS:
    void cursorChanged(const QString& text);
    void pausedChanged(bool paused);
    void spanChanged(qint64 us);
    void lineMarksShownChanged(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void recordChanged();
    // The right edge of the picture on the screen: what the pointer points at.
    qint64 shownRight() const;
    qint64 leftEdge() const { return shownRight() - m_span; }
    void updateIdleFrames();

    TimingRecorder& m_recorder;
    std::function<qint64()> m_now;
    QTimer m_frame;             // one paint per frame time, however many samples arrive
    QTimer m_idleFrame;         // a live, shown view scrolling with the present
    qint64 m_paintedRight = -1; // the live picture's right edge at its last paint
    qint64 m_span = kDefaultSpanUs;
    bool m_paused = false;
    bool m_lineMarks = false;
    bool m_live = true;
    qint64 m_right = 0; // while not live
    qint64 m_cursor = -1;
    int m_frames = 0;
    bool m_dirty = false;
    int m_pressX = -1;
    qint64 m_pressRight = 0;
    bool m_dragging = false;
};

// The view with its controls, as the main windows dock it.
class TimingPanel : public QWidget {
    Q_OBJECT
public:
    explicit TimingPanel(TimingRecorder& recorder, QWidget* parent = nullptr);
    TimingView* view() const { return m_view; }

private:
    TimingView* m_view;
    QPushButton* m_pause;
    QCheckBox* m_lineMarks;
    QLabel* m_cursor;
};
