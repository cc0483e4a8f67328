/*
 * Pins down the exact text of the remote wire protocol: the requests and replies it builds, and
 * how received text is classified and split into password, byte value, server entry, address and
 * status fields. Each check is a Qt data-driven pair, where the _data slot fills rows and the
 * matching slot fetches one row at a time and compares with QFETCH/QTEST. Requests and replies are
 * compared as whole strings, because a peer matches on exact characters, so any change in spacing
 * or spelling breaks the comparisons here. The last check confirms that text goes on the wire as
 * one Latin-1 byte per character.
 */
#include "remote/wireprotocol.h"

#include <QTest>

class TstWireProtocol : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void requests_data();
    void requests();
    void replies_data();
    void replies();
    void classifyRequest_data();
    void classifyRequest();
    void offeredPassword_data();
    void offeredPassword();
    void outputByte_data();
    void outputByte();
    void readReply_data();
    void readReply();
    void addressFromEntry_data();
    void addressFromEntry();
    void bytesAreLatin1();
};

// A password request is the fixed prefix followed directly by the password with no separator, so
// an empty password leaves only the prefix.
void TstWireProtocol::requests_data() {
    QTest::addColumn<QString>("built");
    QTest::addColumn<QString>("exact");
    QTest::newRow("password") << wire::passwordRequest(QStringLiteral("abc"))
                              << QStringLiteral("Check Passwordabc");
    QTest::newRow("empty password")
        << wire::passwordRequest(QString()) << QStringLiteral("Check Password");
    QTest::newRow("status query") << wire::kStatusQuery << QStringLiteral("Check server status");
    QTest::newRow("connection query")
        << wire::kConnectionQuery << QStringLiteral("Check connection");
    QTest::newRow("close") << wire::kClose << QStringLiteral("Close");
    QTest::newRow("output value") << wire::outputValue(QStringLiteral("128"))
                                  << QStringLiteral("128");
    // The notice text is compared character for character; the reply classification further down
    // treats the other spelling as a status reply.
    QTest::newRow("disconnect notice") << wire::kDisconnectNotice << QStringLiteral("Disconect --");
}

void TstWireProtocol::requests() {
    QFETCH(QString, built);
    QTEST(built, "exact");
}

void TstWireProtocol::replies_data() {
    QTest::addColumn<QString>("built");
    QTest::addColumn<QString>("exact");
    QTest::newRow("connect reply")
        << wire::connectReply(QStringLiteral("PC1"), QStringLiteral("10.0.0.2"))
        << QStringLiteral("Connected --PC1 - 10.0.0.2");
    // A status reply is the data value, seven spaces, then the status value, so 5 and 127 give 1 +
    // 7 + 3 = 11 characters; the last check encodes this reply and expects the same count in
    // bytes.
    QTest::newRow("status 0/120") << wire::statusReply(0, 120) << QStringLiteral("0       120");
    QTest::newRow("status 5/127, 11 chars")
        << wire::statusReply(5, 127) << QStringLiteral("5       127");
    QTest::newRow("status 255/255")
        << wire::statusReply(QStringLiteral("255"), QStringLiteral("255"))
        << QStringLiteral("255       255");
}

void TstWireProtocol::replies() {
    QFETCH(QString, built);
    QTEST(built, "exact");
}

void TstWireProtocol::classifyRequest_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    using R = wire::Request;
    QTest::newRow("password") << "Check Passwordx" << int(R::Password);
    QTest::newRow("bare password") << "Check Password" << int(R::Password);
    QTest::newRow("password inside") << "xxCheck Password" << int(R::Password);
    // The password prefix is found anywhere in the read, so two messages joined in one read still
    // count as a password request.
    QTest::newRow("two messages, one a password")
        << "Check server statusCheck Passwordabc" << int(R::Password);
    QTest::newRow("status") << "Check server status" << int(R::StatusQuery);
    // Status, connection and close queries must match the whole text with the same case, so a
    // repeat, a change of case or a trailing blank makes the request Other.
    QTest::newRow("status, other case") << "check server status" << int(R::Other);
    QTest::newRow("status twice in one read")
        << "Check server statusCheck server status" << int(R::Other);
    QTest::newRow("connection") << "Check connection" << int(R::ConnectionQuery);
    QTest::newRow("close") << "Close" << int(R::Close);
    QTest::newRow("close with blank") << "Close " << int(R::Other);
    QTest::newRow("value") << "12" << int(R::Other);
}

void TstWireProtocol::classifyRequest() {
    QFETCH(QString, text);
    QFETCH(int, kind);
    QCOMPARE(int(wire::classifyRequest(text)), kind);
}

void TstWireProtocol::offeredPassword_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("offered");
    QTest::newRow("bare") << "Check Password"
                          << "";
    QTest::newRow("short") << "Check Passwordab"
                           << "ab";
    QTest::newRow("eight") << "Check Password12345678"
                           << "12345678";
    QTest::newRow("cut to eight") << "Check Password123456789"
                                  << "12345678";
    // The password is read from a fixed offset in the whole text, up to eight characters, not from
    // just after the prefix. Here index 14 lands on "rd" of "Password" because of the two leading
    // characters, giving "rdsecret".
    QTest::newRow("text before prefix: position 15 of the whole") << "xyCheck Passwordsecret"
                                                                  << "rdsecret";
}

void TstWireProtocol::offeredPassword() {
    QFETCH(QString, text);
    QVERIFY(wire::isPasswordRequest(text));
    QTEST(wire::offeredPassword(text), "offered");
}

void TstWireProtocol::outputByte_data() {
    QTest::addColumn<QString>("text");
    // Rows accept plain decimal 0 to 255 with no sign, blank or fraction; "07" is taken as 7, but
    // a seven-digit zero-padded value is rejected.
    QTest::addColumn<int>("byte"); // -1: none
    QTest::newRow("0") << "0" << 0;
    QTest::newRow("128") << "128" << 128;
    QTest::newRow("255") << "255" << 255;
    QTest::newRow("leading zero") << "07" << 7;
    QTest::newRow("256") << "256" << -1;
    QTest::newRow("300") << "300" << -1;
    QTest::newRow("abc") << "abc" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("sign") << "-1" << -1;
    QTest::newRow("blank") << " 7" << -1;
    QTest::newRow("fraction") << "7.0" << -1;
    QTest::newRow("long") << "0000001" << -1;
}

void TstWireProtocol::outputByte() {
    QFETCH(QString, text);
    QFETCH(int, byte);
    const auto value = wire::outputByte(text);
    QCOMPARE(value.has_value(), byte >= 0);
    if (value)
        QCOMPARE(int(*value), byte);
}

void TstWireProtocol::readReply_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("entry");
    // Status replies are split by position: the expected values match the first seven characters
    // trimmed for data and the text from the ninth character trimmed for status. With "255
    // 0", that is "255" and "0".
    QTest::addColumn<QString>("data"); // "<none>": no value
    QTest::addColumn<QString>("status");
    using R = wire::Reply;
    QTest::newRow("status 0/120") << "0       120" << int(R::Status) << ""
                                  << "0"
                                  << "120";
    QTest::newRow("status 5/127") << "5       127" << int(R::Status) << ""
                                  << "5"
                                  << "127";
    QTest::newRow("status 255/0") << "255       0" << int(R::Status) << ""
                                  << "255"
                                  << "0";
    QTest::newRow("status 12/64") << "12       64" << int(R::Status) << ""
                                  << "12"
                                  << "64";
    // Text that fits no other kind falls back to Status; with only three characters there is no
    // data value and the status is empty.
    QTest::newRow("short text") << "abc" << int(R::Status) << ""
                                << "<none>"
                                << "";
    QTest::newRow("connect reply PC1")
        << "Connected --PC1 - 10.0.0.2" << int(R::Connected) << "PC1 - 10.0.0.2"
        << ""
        << "";
    QTest::newRow("connect reply with blanks")
        << "Connected --  PC1 - 10.0.0.2  " << int(R::Connected) << "PC1 - 10.0.0.2"
        << ""
        << "";
    QTest::newRow("host with dash")
        << "Connected --my-pc - 10.0.0.7" << int(R::Connected) << "my-pc - 10.0.0.7"
        << ""
        << "";
    // Only the first nine characters decide a connect reply, and the entry is what follows
    // "Connected --", trimmed, so this row has an empty entry.
    QTest::newRow("first 9 characters only") << "Connectedxyz" << int(R::Connected) << ""
                                             << ""
                                             << "";
    QTest::newRow("disconnect notice") << "Disconect --" << int(R::Disconnect) << ""
                                       << ""
                                       << "";
    // "Disconnect --" is not the notice, so it is split by position: "Disconn" from the first
    // seven characters and "ct --" from the ninth onward.
    QTest::newRow("correct spelling is a status reply") << "Disconnect --" << int(R::Status) << ""
                                                        << "Disconn"
                                                        << "ct --";
}

void TstWireProtocol::readReply() {
    QFETCH(QString, text);
    QFETCH(int, kind);
    QCOMPARE(int(wire::classifyReply(text)), kind);
    // Only status replies carry data and status fields; every other kind is checked for its server
    // entry instead.
    if (kind != int(wire::Reply::Status)) {
        QTEST(wire::serverEntry(text), "entry");
        return;
    }
    QFETCH(QString, data);
    const auto remoteData = wire::remoteDataText(text);
    QCOMPARE(remoteData.value_or(QStringLiteral("<none>")), data);
    QTEST(wire::remoteStatusText(text), "status");
}

void TstWireProtocol::addressFromEntry_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("address");
    QTest::newRow("PC1") << "PC1 - 10.0.0.2"
                         << "10.0.0.2";
    QTest::newRow("host with dash cuts inside the name") << "my-pc - 10.0.0.7"
                                                         << "c - 10.0.0.7";
    // With no dash the search gives -1, and -1 + 2 starts the cut at index 1, dropping only the
    // first character.
    QTest::newRow("no dash: from the second character") << "10.0.0.2"
                                                        << "0.0.0.2";
}

void TstWireProtocol::addressFromEntry() {
    QFETCH(QString, entry);
    QTEST(wire::addressFromEntry(entry), "address");
}

// The characters U+00E9 and U+00FF must each become one byte, so the byte count equals the
// character count and the last byte is 0xff; decoding must give the text back unchanged.
void TstWireProtocol::bytesAreLatin1() {
    const QString text = QStringLiteral("Check Password\u00e9\u00ff");
    const QByteArray bytes = wire::encode(text);
    QCOMPARE(bytes.size(), text.size());
    QCOMPARE(quint8(bytes.back()), quint8(0xff));
    QCOMPARE(wire::decode(bytes), text);
    QCOMPARE(wire::encode(wire::statusReply(5, 127)).size(), 11);
}

// The wire functions need no application object, so the test runs without one.
QTEST_APPLESS_MAIN(TstWireProtocol)
#include "tst_wireprotocol.moc"
