/*
 * Tests the connector picture bound to a client-side port panel: pin text boxes, click-to-ground
 * on the simulated input pins, yellow marks, heading text and colour, accessible names, and the
 * data-bit row. PictureFixture builds a panel over the shared Fixture's port, settings and
 * notifier, selects the port, refreshes it once, and only then binds the picture, so every test
 * starts from a panel that has already read the status register. The tests drive the port through
 * registers 0x378 and 0x379 or through mouse clicks, then compare the register, the panel text and
 * the picture's widgets.
 */
#include "app/portpanel.h"
#include "fixture.h"
#include "gui/connectorpicture.h"

#include <QAccessible>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleFactory>
#include <memory>

namespace {
// The Fixture base is built before the members, so port, settings and notifier already exist when
// panel is constructed from them; picture is built after panel because of declaration order.
struct PictureFixture : Fixture {
    PortPanel panel{PortPanel::Role::Client, *port, *settings, notifier};
    ConnectorPicture picture;
    PictureFixture() {
        panel.selectPort();
        panel.refresh();
        picture.bind(panel);
    }
    // Looks a pin box up by its object name, for example "Txtc12" for pin 12; returns null if the
    // picture has no such child.
    QLineEdit* box(int pin) {
        return picture.findChild<QLineEdit*>(QStringLiteral("Txtc%1").arg(pin));
    }
    // True only when the box's Base palette colour is exactly pure yellow (255, 255, 0); any other
    // shade counts as unmarked.
    bool yellow(int pin) {
        return box(pin)->palette().color(QPalette::Base) == QColor(0xFF, 0xFF, 0);
    }
};
} // namespace

class TstConnectorPicture : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pinBoxes();
    void clickGroundsSimulatedInput_data();
    void clickGroundsSimulatedInput();
    void otherBoxesAreDisplayOnly();
    void indicatorsFollowReadings();
    void heading();
    void headingDrawnBlueInEveryStyle_data();
    void headingDrawnBlueInEveryStyle();
    void pinBoxesReadApart();
    void dataPinsFollowBitRow();
};

void TstConnectorPicture::pinBoxes() {
    PictureFixture f;
    // Pin 1 and pins 10 to 17 all get a box, even though only some of them react to clicks, as
    // later tests show.
    for (int pin : {1, 10, 11, 12, 13, 14, 15, 16, 17}) {
        QLineEdit* box = f.box(pin);
        QVERIFY(box);
        QCOMPARE(box->toolTip(), QStringLiteral("Pin %1").arg(pin));
        QVERIFY(box->isReadOnly());
    }
    QVERIFY(f.picture.clickableInputs());
    QCOMPARE(f.picture.objectName(), QStringLiteral("Frmeport"));
}

// Each expected status is 127 with one bit changed: pin 10 clears bit 6 (127 - 64 = 63), pin 12
// clears bit 5 (95), pin 13 clears bit 4 (111) and pin 15 clears bit 3 (119), while pin 11 sets
// bit 7 instead (127 + 128 = 255).
void TstConnectorPicture::clickGroundsSimulatedInput_data() {
    QTest::addColumn<int>("pin");
    QTest::addColumn<int>("status"); // the simulated status register after the click
    QTest::newRow("pin 10") << 10 << 63;
    QTest::newRow("pin 11 reads inverted") << 11 << 255;
    QTest::newRow("pin 12") << 12 << 95;
    QTest::newRow("pin 13") << 13 << 111;
    QTest::newRow("pin 15") << 15 << 119;
}

void TstConnectorPicture::clickGroundsSimulatedInput() {
    QFETCH(int, pin);
    QFETCH(int, status);
    PictureFixture f;
    // The fixture's refresh leaves the simulated status register at 127, the value every click is
    // measured against.
    QCOMPARE(f.port->readRegister(0x379), quint8(127));
    QTest::mouseClick(f.box(pin), Qt::LeftButton);
    QCOMPARE(f.port->readRegister(0x379), quint8(status));
    QCOMPARE(f.panel.statusText(), QString::number(status));
    QCOMPARE(f.box(pin)->text(), QStringLiteral("0"));
    QVERIFY(f.yellow(pin));
    // A second click on the same box toggles the grounding off, so the register, the box text and
    // the mark all return to their idle state.
    QTest::mouseClick(f.box(pin), Qt::LeftButton); // released again
    QCOMPARE(f.port->readRegister(0x379), quint8(127));
    QCOMPARE(f.box(pin)->text(), QStringLiteral("1"));
    QVERIFY(!f.yellow(pin));
}

void TstConnectorPicture::otherBoxesAreDisplayOnly() {
    PictureFixture f;
    // Counts every write the port emits, so the final check proves that neither the left clicks
    // below nor the right click on an input pin reaches the port.
    QSignalSpy writes(f.port.get(), &Port::written);
    for (int pin : {1, 14, 16, 17}) {
        QTest::mouseClick(f.box(pin), Qt::LeftButton);
        QCOMPARE(f.box(pin)->text(), QStringLiteral("0"));
    }
    QTest::mouseClick(f.box(12), Qt::RightButton);
    QCOMPARE(writes.count(), 0);
}

void TstConnectorPicture::indicatorsFollowReadings() {
    PictureFixture f;
    // Marks stay until a reading without an active input.
    for (int status : {95, 111}) {
        f.port->writeRegister(0x379, quint8(status));
        f.panel.refresh();
    }
    QVERIFY(f.yellow(12));
    QVERIFY(f.yellow(13));
    QVERIFY(!f.yellow(10));
    // Only a reading of 127, with no input active, clears the marks.
    f.port->writeRegister(0x379, 127);
    f.panel.refresh();
    for (int pin : PortPanel::kInputPins) {
        QCOMPARE(f.box(pin)->text(), QStringLiteral("1"));
        QVERIFY(!f.yellow(pin));
    }
}

void TstConnectorPicture::heading() {
    PictureFixture f;
    QCOMPARE(f.picture.title(), QStringLiteral("Local Printer Port"));
    QCOMPARE(f.picture.headingColour(), QColor(Qt::black));
    // The remote heading lasts only until the next refresh, which restores the local title and
    // black text.
    f.panel.setRemoteHeading();
    QCOMPARE(f.picture.title(), QStringLiteral("Remote Printer Port"));
    QCOMPARE(f.picture.headingColour(), QColor(0x00, 0x00, 0xFF));
    f.panel.refresh();
    QCOMPARE(f.picture.title(), QStringLiteral("Local Printer Port"));
    QCOMPARE(f.picture.headingColour(), QColor(Qt::black));
}

// One row per style the platform offers, so the number of rows depends on the Qt build and
// plugins.
void TstConnectorPicture::headingDrawnBlueInEveryStyle_data() {
    QTest::addColumn<QString>("style");
    for (const QString& key : QStyleFactory::keys())
        QTest::newRow(qPrintable(key)) << key;
}

void TstConnectorPicture::headingDrawnBlueInEveryStyle() {
    QFETCH(QString, style);
    // The unique_ptr owns the style and must outlive every paint of the picture, so it is created
    // before the fixture and destroyed after it.
    std::unique_ptr<QStyle> s(QStyleFactory::create(style));
    PictureFixture f;
    f.picture.setStyle(s.get());
    f.picture.resize(f.picture.sizeHint());
    // Renders the picture offscreen and scans a band at the top, one font line plus 4 pixels high,
    // for any strongly blue pixel (blue above 150, red and green below 90). The rows are bounded
    // by the image height as well, in case the band is taller than the grab.
    auto blueInTitle = [&f] {
        const QImage image = f.picture.grab().toImage();
        const int titleHeight = f.picture.fontMetrics().height() + 4;
        for (int y = 0; y < titleHeight && y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.blue() > 150 && c.red() < 90 && c.green() < 90)
                    return true;
            }
        }
        return false;
    };
    // The local heading is black, so no pixel in the band may pass the blue test before the
    // switch.
    QVERIFY(!blueInTitle());
    f.panel.setRemoteHeading();
    QVERIFY2(blueInTitle(), "the remote heading is not drawn in blue");
}

void TstConnectorPicture::pinBoxesReadApart() {
    PictureFixture f;
    QSet<QString> names;
    // The names must be distinct: nine pins give nine entries in the set, and each name must
    // contain its own pin number.
    for (int pin : {1, 10, 11, 12, 13, 14, 15, 16, 17}) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(f.box(pin));
        QVERIFY(a);
        const QString name = a->text(QAccessible::Name);
        QVERIFY2(name.contains(QString::number(pin)), qPrintable(name));
        names.insert(name);
        QVERIFY(!a->text(QAccessible::Description).isEmpty());
    }
    QCOMPARE(names.size(), 9);
    // The state is read out and follows the pin.
    QAccessibleInterface* pin10 = QAccessible::queryAccessibleInterface(f.box(10));
    QVERIFY(pin10->text(QAccessible::Description).contains("not active"));
    QTest::mouseClick(f.box(10), Qt::LeftButton);
    // Polls until the description drops "not active", because the accessible text need not be
    // updated in the same call as the click.
    QTRY_VERIFY(!pin10->text(QAccessible::Description).contains("not active"));
}

void TstConnectorPicture::dataPinsFollowBitRow() {
    PictureFixture f;
    auto* bits = f.picture.findChild<QLabel*>(QStringLiteral("lblBinary3"));
    QVERIFY(bits);
    // 129 is binary 10000001, written into register 0x378 and shown on the row after the refresh.
    f.port->writeRegister(0x378, 129);
    f.panel.refresh();
    QCOMPARE(bits->text(), QStringLiteral("10000001"));
    // Whose byte it is, said on the picture: local, then the remote one after remote traffic.
    auto* source = f.picture.findChild<QLabel*>(QStringLiteral("lblPictureByteSource"));
    QVERIFY(source && !source->isHidden());
    QCOMPARE(source->text(), QStringLiteral("local"));
    // A nine-digit string is passed on purpose, so the row must take a length that one byte cannot
    // produce.
    f.panel.setPictureBits(QStringLiteral("100101100"), QStringLiteral("127.0.0.1")); // above 255
    QCOMPARE(bits->text(), QStringLiteral("100101100"));
    QCOMPARE(source->text(), QStringLiteral("remote: 127.0.0.1"));
    // One digit per pin, the last one over pin 2 (one pitch left of pin 1) whatever the length.
    f.picture.resize(f.picture.sizeHint());
    // Pin 10's box lies one pitch to the right of pin 11's, so a positive difference of the
    // centres gives the pitch.
    const int pitch = f.box(10)->geometry().center().x() - f.box(11)->geometry().center().x();
    QVERIFY(pitch > 0);
    // For example, with a pitch of 20 and pin 1 centred at x = 300, pin 2 sits at 280, the row
    // must end at 290 within one pixel, and nine digits make it 180 wide.
    const int pin2 = f.box(1)->geometry().center().x() - pitch;
    const QRect row = bits->geometry();
    QVERIFY(qAbs(row.x() + row.width() - (pin2 + pitch / 2)) <= 1);
    QCOMPARE(row.width(), 9 * pitch);
}

QTEST_MAIN(TstConnectorPicture)
#include "tst_connectorpicture.moc"
