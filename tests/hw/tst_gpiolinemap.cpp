/*
 * Tests GpioLineMap's text form, its limits, its conversion between register bytes and line
 * levels, and fitTo on chips with fewer lines. A map's text gives output offsets, a slash, then
 * input offsets; '!' marks an active-low line and '-' or an empty field marks a pin without a
 * line. text() always writes back all 8 output and 5 input places. registers treats outputLevels
 * and outputPins as inverses, and feeds inputPins through pins::statusByte as the register view
 * does.
 */
#include "hw/gpio/gpiolinemap.h"
#include "hw/pins.h"

#include <QTest>

// Lets std::vector<int> be used as a QTest data column type.
Q_DECLARE_METATYPE(std::vector<int>)

class TstGpioLineMap : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_data();
    void parse();
    void refused_data();
    void refused();
    void registers_data();
    void registers();
    void fitTo_data();
    void fitTo();
};

void TstGpioLineMap::parse_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("normal"); // text() of what was read
    QTest::newRow("default") << QString::fromLatin1(GpioLineMap::kDefault)
                             << "0,1,2,3,4,5,6,7/!8,!9,!10,!11,!12";
    // Short lists are padded with '-' up to 8 outputs and 5 inputs.
    QTest::newRow("four lines") << "0,1/2,!3"
                                << "0,1,-,-,-,-,-,-/2,!3,-,-,-";
    QTest::newRow("outputs only") << "4,5,6"
                                  << "4,5,6,-,-,-,-,-/-,-,-,-,-";
    QTest::newRow("inputs only") << "/7"
                                 << "-,-,-,-,-,-,-,-/7,-,-,-,-";
    // Whitespace is dropped and an empty field counts as '-', so !9 lands in the fourth output
    // place.
    QTest::newRow("gaps and spaces") << " 3 , - ,, !9 / - , 1"
                                     << "3,-,-,!9,-,-,-,-/-,1,-,-,-";
    QTest::newRow("pi header") << "17,18,27,22,23,24,25,4/!5,!6,!13,!19,!26"
                               << "17,18,27,22,23,24,25,4/!5,!6,!13,!19,!26";
}

void TstGpioLineMap::parse() {
    QFETCH(QString, text);
    QFETCH(QString, normal);
    QString error;
    const auto map = GpioLineMap::parse(text, &error);
    QVERIFY2(map, qPrintable(error));
    QCOMPARE(map->text(), normal);
    // Parsing the normal text yields the same text again.
    QCOMPARE(GpioLineMap::parse(map->text(), &error)->text(), normal); // reads its own text
}

void TstGpioLineMap::refused_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("why");
    QTest::newRow("nothing") << ""
                             << "it names no line";
    QTest::newRow("only gaps") << "-,-/-"
                               << "it names no line";
    QTest::newRow("word") << "0,one"
                          << "\"one\" is no line offset";
    QTest::newRow("negative") << "-1"
                              << "\"-1\" is no line offset";
    QTest::newRow("too large") << "70000"
                               << "\"70000\" is no line offset";
    // One line may not appear twice, even once as an output and once as an input.
    QTest::newRow("twice") << "0,1/1"
                           << "line 1 is named twice";
    QTest::newRow("nine outputs") << "0,1,2,3,4,5,6,7,8"
                                  << "more than 8 outputs";
    QTest::newRow("six inputs") << "/0,1,2,3,4,5"
                                << "more than 5 inputs";
    QTest::newRow("two slashes") << "0/1/2"
                                 << "more than one slash";
}

void TstGpioLineMap::refused() {
    QFETCH(QString, text);
    QFETCH(QString, why);
    QString error;
    QVERIFY(!GpioLineMap::parse(text, &error));
    QVERIFY2(error.contains(why), qPrintable(error));
    // Every refusal also includes the default map's text.
    QVERIFY2(error.contains(QLatin1String(GpioLineMap::kDefault)), qPrintable(error));
}

// Levels are physical (high = 1), in the order of outputOffsets()/inputOffsets().
void TstGpioLineMap::registers_data() {
    QTest::addColumn<QString>("map");
    QTest::addColumn<int>("data");
    QTest::addColumn<std::vector<int>>("outputLevels");
    QTest::addColumn<std::vector<int>>("inputLevels");
    QTest::addColumn<int>("status");
    // The default: inputs active-low, so high lines are open contacts: 127 as on a port.
    QTest::newRow("default, all open")
        << GpioLineMap::kDefault << 0xA5 << std::vector<int>{1, 0, 1, 0, 0, 1, 0, 1}
        << std::vector<int>{1, 1, 1, 1, 1} << 0x7F;
    // Pin 10 (bit 6) and pin 11 (bit 7, read inverted) grounded.
    QTest::newRow("default, pins 10 and 11 grounded")
        << GpioLineMap::kDefault << 0xFF << std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1}
        << std::vector<int>{0, 0, 1, 1, 1} << (0x7F & ~0x40) + 0x80;
    QTest::newRow("default, pins 12, 13, 15 grounded")
        << GpioLineMap::kDefault << 0x00 << std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0}
        << std::vector<int>{1, 1, 0, 0, 0} << 0x7F - 0x20 - 0x10 - 0x08;
    // Active-high inputs: a high line is active.
    QTest::newRow("active-high inputs") << "0/1,2,3,4,5" << 0x01 << std::vector<int>{1}
                                        << std::vector<int>{1, 0, 0, 0, 1} << 0x7F - 0x40 - 0x08;
    // Active-low outputs drive low for a 1 bit; missing D1..D7 read 0.
    QTest::newRow("active-low output")
        << "!3/" << 0x01 << std::vector<int>{0} << std::vector<int>{} << 0x7F;
    QTest::newRow("outputs out of order")
        << "7,6,5,4,3,2,1,0" << 0x0F << std::vector<int>{1, 1, 1, 1, 0, 0, 0, 0}
        << std::vector<int>{} << 0x7F;
    // Pins without a line read open whatever the others do.
    QTest::newRow("gaps") << "-,2/-,!3" << 0x02 << std::vector<int>{1} << std::vector<int>{0}
                          << 0x7F + 0x80;
}

void TstGpioLineMap::registers() {
    QFETCH(QString, map);
    QFETCH(int, data);
    QFETCH(std::vector<int>, outputLevels);
    QFETCH(std::vector<int>, inputLevels);
    QFETCH(int, status);
    QString error;
    const auto m = GpioLineMap::parse(map, &error);
    QVERIFY2(m, qPrintable(error));
    QCOMPARE(m->outputLevels(quint8(data)), outputLevels);
    QCOMPARE(int(m->outputPins(outputLevels)), data);
    // As the register view shows the input pins.
    QCOMPARE(int(pins::statusByte(m->inputPins(inputLevels))), status);
}

void TstGpioLineMap::fitTo_data() {
    QTest::addColumn<QString>("map");
    QTest::addColumn<int>("lineCount");
    QTest::addColumn<QString>("fitted");
    QTest::addColumn<QStringList>("missing");
    QTest::newRow("all there") << GpioLineMap::kDefault << 13 << "0,1,2,3,4,5,6,7/!8,!9,!10,!11,!12"
                               << QStringList{};
    // Offsets of 4 or more are dropped to '-' and named in pin order, each with the line it had.
    QTest::newRow("default on four lines")
        << GpioLineMap::kDefault << 4 << "0,1,2,3,-,-,-,-/-,-,-,-,-"
        << QStringList{"D4 (line 4)",      "D5 (line 5)",      "D6 (line 6)",
                       "D7 (line 7)",      "pin 10 (line 8)",  "pin 11 (line 9)",
                       "pin 12 (line 10)", "pin 13 (line 11)", "pin 15 (line 12)"};
    // A '-' field had no line to begin with, so it is never reported.
    QTest::newRow("gaps are not missing")
        << "0,-,1/2" << 3 << "0,-,1,-,-,-,-,-/2,-,-,-,-" << QStringList{};
    QTest::newRow("one input beyond")
        << "0/!1,4" << 4 << "0,-,-,-,-,-,-,-/!1,-,-,-,-" << QStringList{"pin 11 (line 4)"};
}

void TstGpioLineMap::fitTo() {
    QFETCH(QString, map);
    QFETCH(int, lineCount);
    QFETCH(QString, fitted);
    QFETCH(QStringList, missing);
    auto m = GpioLineMap::parse(map, nullptr);
    QVERIFY(m);
    QCOMPARE(m->fitTo(lineCount), missing);
    QCOMPARE(m->text(), fitted);
}

QTEST_GUILESS_MAIN(TstGpioLineMap)
#include "tst_gpiolinemap.moc"
