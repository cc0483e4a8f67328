/*
 * Tests the three circuit windows, one for each FrmCircuit::Kind. For each kind, a data row gives
 * the object name, the caption, the labels the schematic must draw, whether a read-only
 * explanation box exists, and whether mains wiring is shown. Mains is checked by painting the
 * schematic onto a white image and counting pixels of the exact warning red. A further test checks
 * that showWindow keeps one window per kind, and cleanup deletes every top-level window between
 * tests.
 */
#include "gui/frmcircuit.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using Kind = FrmCircuit::Kind;

namespace {
// This text is shared by both mains rows, so the same warning has to be drawn in both of them.
const char* const kDanger = "Danger : Mains current Keep Isolated at all times";
const QColor kRed(200, 0, 0);

// Paints the schematic at its own canvas size over white, then counts pixels equal to kRed
// exactly; antialiased edges in other shades of red are not counted.
int redPixels(const CircuitSchematic& schematic) {
    QImage image(CircuitSchematic::canvasSize(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    schematic.draw(painter);
    // The painter must end before the pixels are read, so that all drawing has reached the image.
    painter.end();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        // A Format_RGB32 image keeps each pixel as one QRgb, so a scan line can be read directly
        // as an array of QRgb values.
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            count += line[x] == kRed.rgb();
    }
    return count;
}
} // namespace

class TstFrmCircuit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void window_data();
    void window();
    void oneWindowPerCircuit();
};

void TstFrmCircuit::cleanup() {
    // Deletes every top-level widget, which also clears the per-kind windows that showWindow
    // reuses.
    for (QWidget* w : QApplication::topLevelWidgets())
        delete w;
}

void TstFrmCircuit::window_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<bool>("explained");
    QTest::addColumn<bool>("mains");

    QTest::newRow("relay driver") << Kind::RelayDriver << "frmCircuit1"
                                  << "Circuit with Opto Isolation  -    9VDC to 24VDC"
                                  << QStringList{"Opto- Isolator",
                                                 "4N25",
                                                 "T1 2N2222A",
                                                 "D1 1N4001",
                                                 "R1 1k",
                                                 "R2  4.7k",
                                                 "Relay coil",
                                                 "+12 V",
                                                 "Parallel port data pin",
                                                 "Parallel port ground pin",
                                                 "External circuit ground",
                                                 "1",
                                                 "2",
                                                 "4",
                                                 "5",
                                                 "C",
                                                 "B",
                                                 "E"}
                                  << true << false;
    // The caption says 240VAC while one drawn label says 220VAC; both strings are checked exactly
    // as written.
    QTest::newRow("opto-triac")
        << Kind::OptoTriac << "frmCircuit2"
        << "Circuit with Opto Isolation Triac MOC3041     -     110VAC to 240VAC"
        << QStringList{"MOC3041",
                       "R1 1k",
                       "R2 360",
                       "R3 330",
                       "R4 39",
                       "C1 0.01u 400V",
                       "Triac -4A 400V or similar",
                       "Mains Live",
                       "Mains Neutral",
                       "L",
                       kDanger,
                       "Circuit is designed to be used on 110VAC to 220VAC",
                       "Parallel port data pin",
                       "Parallel port ground pin"}
        << true << true;
    // This row has no explanation box, so the test expects Text1 to be absent.
    QTest::newRow("solid-state relay")
        << Kind::SolidStateRelay << "frmCircuit3"
        << "Circuit with Opto Isolation Solid State Relay     -    110VAC to 240VAC"
        << QStringList{"SSR",
                       "Input",
                       "Output",
                       "+",
                       "-",
                       "Input :4 to 32VDC",
                       "Load : 3A  250VAC",
                       "25 Watt Light",
                       "R1 1k",
                       "Mains Live",
                       "Mains Neutral",
                       "L",
                       kDanger,
                       "Parallel port data pin",
                       "Parallel port ground pin"}
        << false << true;
}

void TstFrmCircuit::window() {
    QFETCH(Kind, kind);
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QStringList, labels);
    QFETCH(bool, explained);
    QFETCH(bool, mains);
    // A QPointer, so the test can see when the window is deleted after Ok.
    QPointer<FrmCircuit> w = FrmCircuit::showWindow(kind, nullptr);
    QCOMPARE(w->objectName(), name);
    QCOMPARE(w->windowTitle(), caption);
    QVERIFY(w->isVisible());

    const QStringList drawn = w->schematic()->labels();
    for (const QString& label : labels)
        QVERIFY2(drawn.contains(label), qPrintable(label));
    // The mains warning is drawn in red, and only where there are mains.
    QCOMPARE(redPixels(*w->schematic()) > 500, mains);

    auto* text1 = w->findChild<QPlainTextEdit*>("Text1");
    QCOMPARE(text1 != nullptr, explained);
    if (text1) {
        QVERIFY(text1->isReadOnly());
        QCOMPARE(text1->toPlainText(), FrmCircuit::explanation(kind));
    }
    auto* ok = w->findChild<QPushButton*>("cmdOK");
    QCOMPARE(ok->text(), QString("Ok"));
    ok->click();
    // Polls until the window has deleted itself after the Ok click.
    QTRY_VERIFY(w.isNull());
}

void TstFrmCircuit::oneWindowPerCircuit() {
    FrmCircuit* first = FrmCircuit::showWindow(Kind::OptoTriac, nullptr);
    FrmCircuit* other = FrmCircuit::showWindow(Kind::SolidStateRelay, nullptr);
    QVERIFY(first != other);
    QCOMPARE(FrmCircuit::showWindow(Kind::OptoTriac, nullptr), first);
    // Two different kinds were opened and the repeat request reused the first window, so exactly
    // two top-level widgets exist.
    QCOMPARE(QApplication::topLevelWidgets().count(), 2);
}

QTEST_MAIN(TstFrmCircuit)
#include "tst_frmcircuit.moc"
