/*
 * Checks the messages DirectBackend gives when direct port I/O is refused, and that
 * DirectBackend::open and openPortBackend with backend "direct" both report the same text for the
 * errno this process really gets.
 */
#include "hw/direct/directbackend.h"

#include <QTest>
#include <cerrno>
#include <sys/io.h>

class TstDirectBackend : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void errorTexts_data();
    void errorTexts();
    void openSaysWhyNot();
};

void TstDirectBackend::errorTexts_data() {
    QTest::addColumn<int>("err");
    QTest::addColumn<QStringList>("mentions");
    // Each message names its cause and points to ppdev as another way to reach the port.
    QTest::newRow("EPERM") << EPERM
                           << QStringList{"not permitted", "root", "CAP_SYS_RAWIO", "ppdev"};
    QTest::newRow("ENOSYS") << ENOSYS << QStringList{"kernel", "no direct port I/O", "ppdev"};
    QTest::newRow("other") << EINVAL << QStringList{"not available", "ioperm", "ppdev"};
}

void TstDirectBackend::errorTexts() {
    QFETCH(int, err);
    QFETCH(QStringList, mentions);
    const QString text = DirectBackend::errorText(err);
    for (const QString& m : mentions)
        QVERIFY2(text.contains(m), qPrintable(text));
}

void TstDirectBackend::openSaysWhyNot() {
    // Ask the kernel the same question first, to know which answer to expect here.
    if (::ioperm(0, 0x400, 1) == 0) {
        ::ioperm(0, 0x400, 0);
        QSKIP("this process may do port I/O; nothing to refuse");
    }
    // errno is saved right after the failed ioperm call so that later calls cannot change the
    // expected value.
    const int expected = errno;
    QString error;
    QVERIFY(!DirectBackend::open(&error));
    QCOMPARE(error, DirectBackend::errorText(expected));

    PortOptions options;
    options.backend = "direct";
    error.clear();
    QVERIFY(!openPortBackend(options, &error));
    QCOMPARE(error, DirectBackend::errorText(expected));
}

QTEST_GUILESS_MAIN(TstDirectBackend)
#include "tst_directbackend.moc"
