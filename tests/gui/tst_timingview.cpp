// The timing view drawn offscreen from a known record: levels where they belong, the
// cursor's reading, painting at most ~30 times a second on changes and a few times a second
// while live and idle, and a click that reads what the picture shows.

#include "gui/timingview.h"
#include "io/timingrecorder.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QPushButton>
#include <QTest>

namespace {

// Times in microseconds; the view's present is fixed at 10 s.
constexpr qint64 kNow = 10'000'000;

struct Trace {
    TimingRecorder recorder;
    Trace() {
        recorder.setDataAddress(0x378);
        recorder.access(0x379, 127, false, 1'000'000); // nothing grounded
        recorder.access(0x378, 0, true, 1'000'000);
        recorder.access(0x378, 129, true, 4'000'000); // D0 and D7 on
        recorder.access(0x379, 95, false, 6'000'000); // pin 12 grounded
        recorder.access(0x378, 1, true, 8'000'000);   // D7 off
    }
};

bool near(QColor a, QColor b) {
    return qAbs(a.red() - b.red()) < 30 && qAbs(a.green() - b.green()) < 30 &&
           qAbs(a.blue() - b.blue()) < 30;
}

} // namespace

class TstTimingView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void drawsTheKnownTrace_data();
    void drawsTheKnownTrace();
    void cursorReadsTimeAndLevels();
    void paintsOnChangesAndScrollsWhileIdle();
    void clickReadsThePictureNotThePresent();
    void zoomPanPause();
    void denseChangesDrawAsBars();
    void lineMarksOnTheAxis();
};

void TstTimingView::drawsTheKnownTrace_data() {
    QTest::addColumn<int>("row"); // 0..7 D0..D7, 8.. pin10, pin11, pin12, pin13, pin15
    QTest::addColumn<qint64>("us");
    QTest::addColumn<int>("level"); // 1 high, 0 low or not known
    QTest::newRow("D0 before anything is known") << 0 << qint64(500'000) << 0;
    QTest::newRow("D0 low after power-on") << 0 << qint64(3'000'000) << 0;
    QTest::newRow("D0 high at 129") << 0 << qint64(5'000'000) << 1;
    QTest::newRow("D7 high at 129") << 7 << qint64(5'000'000) << 1;
    QTest::newRow("D7 low again at 1") << 7 << qint64(9'000'000) << 0;
    QTest::newRow("D1 low throughout") << 1 << qint64(5'000'000) << 0;
    QTest::newRow("pin12 high, released") << 10 << qint64(5'000'000) << 1;
    QTest::newRow("pin12 low, grounded") << 10 << qint64(7'000'000) << 0;
    QTest::newRow("pin11 as the register shows") << 9 << qint64(7'000'000) << 0;
    QTest::newRow("pin15 high") << 12 << qint64(9'500'000) << 1;
}

void TstTimingView::drawsTheKnownTrace() {
    QFETCH(int, row);
    QFETCH(qint64, us);
    QFETCH(int, level);
    Trace t;
    TimingView view(t.recorder);
    view.setClock([] { return kNow; });
    view.resize(TimingView::kLabelWidth + 1000, 13 * 20 + TimingView::kAxisHeight);
    const QImage image = view.grab().toImage();
    const QRect r = view.rowRect(row);
    const int x = view.xAtTime(us);
    QCOMPARE(x, TimingView::kLabelWidth + int(us / 10'000)); // 10 s over 1000 pixels
    // Inside the band of a high level, away from the line of a level not known.
    const QColor middle = image.pixelColor(x, r.top() + 6);
    const QColor base = view.palette().color(QPalette::Base);
    // A high level is a filled band; a low one leaves the background.
    QVERIFY2(level ? !near(middle, base) : near(middle, base), qPrintable(middle.name()));
    if (level) {
        const QColor expected = row < 8 ? QColor(0, 140, 60) : QColor(30, 90, 200);
        QVERIFY2(near(image.pixelColor(x, r.top() + 3), expected),
                 qPrintable(image.pixelColor(x, r.top() + 3).name()));
    }
}

void TstTimingView::cursorReadsTimeAndLevels() {
    Trace t;
    TimingView view(t.recorder);
    view.setClock([] { return kNow; });
    view.setCursorTime(6'500'000);
    QCOMPARE(view.cursorText(), QString("6.500000 s   D7..D0 10000001 (129)   pin10 1   pin11 0"
                                        "   pin12 0   pin13 1   pin15 1"));
    view.setCursorTime(200'000);
    QVERIFY(view.cursorText().contains("D7..D0 unknown"));
    QVERIFY(view.cursorText().contains("pin10 ?"));
}

void TstTimingView::paintsOnChangesAndScrollsWhileIdle() {
    Trace t;
    TimingView view(t.recorder);
    view.resize(600, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Live and idle: the present moves on, so does the picture, at a low rate.
    int idle = view.framesPainted();
    QTRY_VERIFY(view.framesPainted() >= idle + 2);
    QElapsedTimer quiet;
    quiet.start();
    idle = view.framesPainted();
    QTest::qWait(600);
    const int idleFrames = view.framesPainted() - idle;
    const int idleBound = int(quiet.elapsed() / TimingView::kIdleFrameMs) + 2;
    QVERIFY2(idleFrames <= idleBound,
             qPrintable(QString("%1 idle frames, at most %2").arg(idleFrames).arg(idleBound)));
    // Paused: nothing moves, nothing is drawn.
    view.setPaused(true);
    QTest::qWait(100);
    int settled = view.framesPainted();
    QTest::qWait(600);
    QCOMPARE(view.framesPainted(), settled);
    view.setPaused(false);
    settled = view.framesPainted();
    // A burst of changes for a while: frames come at most every 33 ms.
    QElapsedTimer clock;
    clock.start();
    int value = 0;
    while (clock.elapsed() < 500) {
        ++value;
        t.recorder.access(0x378, quint8(value), true, 9'000'000 + value);
        QTest::qWait(2);
    }
    QTRY_VERIFY2(view.framesPainted() > settled, "the changes were drawn");
    const int frames = view.framesPainted() - settled;
    QVERIFY2(frames >= 1, "the changes were drawn");
    const int bound = int(clock.elapsed() / TimingView::kFrameMs) + 2;
    QVERIFY2(frames <= bound, qPrintable(QString("%1 frames, at most %2").arg(frames).arg(bound)));
    QVERIFY(value > frames * 2);
}

// The picture was drawn a while ago and the present has moved on since: a click lands on
// the time the picture shows under the pointer, and a drag starts from there.
void TstTimingView::clickReadsThePictureNotThePresent() {
    Trace t;
    qint64 now = kNow;
    TimingView view(t.recorder);
    view.setClock([&now] { return now; });
    view.resize(TimingView::kLabelWidth + 1000, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTRY_VERIFY(view.framesPainted() > 0);
    const int x = view.xAtTime(4'000'000); // where D0 and D7 go on in the picture
    now = kNow + 20'000'000;               // no paint in between
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(x, 20));
    QVERIFY2(qAbs(view.cursorTime() - 4'000'000) <= 20'000, // a pixel is 10 ms
             qPrintable(QString::number(view.cursorTime())));
    // The next paint shows the present again, and the cursor where it was put.
    QTRY_VERIFY(view.xAtTime(4'000'000) < x);
    QVERIFY2(qAbs(view.cursorTime() - 4'000'000) <= 20'000,
             qPrintable(QString::number(view.cursorTime())));
}

void TstTimingView::zoomPanPause() {
    Trace t;
    TimingPanel panel(t.recorder);
    TimingView* view = panel.view();
    view->setClock([] { return kNow; });
    QCOMPARE(view->span(), TimingView::kDefaultSpanUs);
    panel.findChild<QPushButton*>("cmdTimingZoomIn")->click();
    QCOMPARE(view->span(), TimingView::kDefaultSpanUs / 2);
    for (int i = 0; i < 40; ++i)
        view->zoomIn();
    QCOMPARE(view->span(), TimingView::kMinSpanUs);
    view->setSpan(TimingView::kDefaultSpanUs);
    QCOMPARE(view->rightEdge(), kNow);
    view->pan(2'000'000); // back in time: the view stops following the present
    QCOMPARE(view->rightEdge(), kNow - 2'000'000);
    QVERIFY(view->paused());
    auto* pause = panel.findChild<QPushButton*>("cmdTimingPause");
    QVERIFY(pause->isChecked());
    QCOMPARE(pause->text(), QString("Resume"));
    pause->click(); // resume: live again
    QVERIFY(!view->paused());
    QCOMPARE(view->rightEdge(), kNow);
    pause->click();
    QVERIFY(view->paused());
    panel.findChild<QPushButton*>("cmdTimingLive")->click();
    QVERIFY(!view->paused());
}

// A script without waits leaves a change every few microseconds: each pixel column with
// many changes is one bar across the row, the levels around it as they were.
void TstTimingView::denseChangesDrawAsBars() {
    TimingRecorder recorder;
    recorder.setDataAddress(0x378);
    recorder.access(0x379, 127, false, 1'000'000);
    for (int i = 0; i < 100'000; ++i)
        recorder.access(0x378, quint8(i % 2), true, 2'000'000 + i * 10); // D0 toggles, 1 s
    recorder.access(0x378, 0, true, 3'500'000);
    TimingView view(recorder);
    view.setClock([] { return kNow; });
    view.resize(TimingView::kLabelWidth + 1000, 13 * 20 + TimingView::kAxisHeight);
    const QImage image = view.grab().toImage();
    const QRect d0 = view.rowRect(0);
    const QColor trace(0, 140, 60);
    const int busy = view.xAtTime(2'500'000);
    QVERIFY(near(image.pixelColor(busy, d0.top() + 3), trace));
    QVERIFY(near(image.pixelColor(busy, d0.top() + 9), trace)); // across the row
    QVERIFY(near(image.pixelColor(busy, d0.bottom() - 4), trace));
    const int quiet = view.xAtTime(5'000'000);
    QVERIFY(near(image.pixelColor(quiet, d0.bottom() - 3), trace));
    QVERIFY(!near(image.pixelColor(quiet, d0.top() + 3), trace));
    // D1 never changed: no bar there.
    QVERIFY(!near(image.pixelColor(busy, view.rowRect(1).top() + 3), trace));
}

// Script line starts as ticks on the axis, only when asked for (the panel's check box).
void TstTimingView::lineMarksOnTheAxis() {
    Trace t;
    t.recorder.markLine(1, 2'000'000);
    t.recorder.markLine(2, 5'000'000);
    t.recorder.markLine(3, 9'000'000);
    TimingPanel panel(t.recorder);
    TimingView& view = *panel.view();
    view.setClock([] { return kNow; });
    panel.resize(TimingView::kLabelWidth + 1000, 400);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    const QColor mark(150, 0, 150);
    const int y = view.height() - TimingView::kAxisHeight - 2;
    auto markAt = [&](const QImage& image, qint64 us) {
        return near(image.pixelColor(view.xAtTime(us), y), mark);
    };
    QVERIFY(!view.lineMarksShown());
    const QImage off = view.grab().toImage();
    QVERIFY(!markAt(off, 2'000'000));
    QVERIFY(!markAt(off, 5'000'000));

    auto* box = panel.findChild<QCheckBox*>("chkTimingLineMarks");
    QVERIFY(box && !box->isChecked());
    box->setChecked(true);
    QVERIFY(view.lineMarksShown());
    const QImage on = view.grab().toImage();
    for (qint64 us : {2'000'000, 5'000'000, 9'000'000})
        QVERIFY2(markAt(on, us), qPrintable(on.pixelColor(view.xAtTime(us), y).name()));
    QVERIFY(!markAt(on, 3'500'000)); // nothing between line starts
    QVERIFY(!markAt(on, 9'000'000 - 20'000));
    // The numbers stand in a band of their own, clear of the pin 15 trace.
    const QRect pin15 = view.rowRect(TimingView::kRows - 1);
    int over = 0;
    for (int x = pin15.left(); x <= pin15.right(); ++x) {
        for (int row = pin15.top(); row <= pin15.bottom(); ++row)
            over += near(on.pixelColor(x, row), mark) ? 1 : 0;
    }
    QCOMPARE(over, 0);
}

QTEST_MAIN(TstTimingView)
#include "tst_timingview.moc"
