/*
 * Tests setpassword::run, the command-line step that reads a new server password and stores it
 * hashed. ScriptedInput replaces LineInput: it plays back fixed lines and records each prompt and
 * whether every read was hidden, and once the lines run out it returns no value, like the end of
 * input. The tests check exit codes, the lines passed to the output callback, that refused input
 * leaves the stored value alone, and that a damaged settings file is never rewritten. init sets
 * hashing to 1000 iterations for each test, and cleanup sets it back with 0.
 */
#include "app/setpassword.h"

#include "base/lineinput.h"
#include "fixture.h"
#include "remote/passwordhash.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Lines as a terminal or a pipe would give them; no value once they run out.
class ScriptedInput : public LineInput {
public:
    ScriptedInput(bool terminal, QList<QByteArray> lines)
        : m_terminal(terminal), m_lines(std::move(lines)) {}
    bool isTerminal() const override { return m_terminal; }
    // The prompt is recorded before the empty check, so a read past the last line still counts as
    // a prompt. allHidden is combined with AND, so a single visible read clears it for good.
    std::optional<QByteArray> readLine(const QString& prompt, bool hidden) override {
        prompts << prompt;
        allHidden = allHidden && hidden;
        if (m_lines.isEmpty())
            return std::nullopt;
        return m_lines.takeFirst();
    }
    QStringList prompts;
    bool allHidden = true;

private:
    bool m_terminal;
    QList<QByteArray> m_lines;
};
} // namespace

class TstSetPassword : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { passwordhash::setIterationsForTesting(1000); }
    void cleanup() { passwordhash::setIterationsForTesting(0); }
    void run_data();
    void run();
    void unwritableFile();
    void damagedFileLeftAlone_data();
    void damagedFileLeftAlone();
};

// Lines are the bytes a terminal sends, in UTF-8; sent is the Latin-1 form a client sends. So
// "p\xc3\xa4ss" must verify against "p\xe4ss". A terminal is asked twice and both entries must
// match; a pipe gives one line. Refusals exit with code 2: nine characters, a euro sign (which has
// no Latin-1 form, so the message quotes it), an empty line, and no input at all.
void TstSetPassword::run_data() {
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<QList<QByteArray>>("lines"); // UTF-8, as a terminal sends them
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("sent"); // what a client sends that must match, Latin-1
    QTest::addColumn<QString>("said");

    using L = QList<QByteArray>;
    QTest::newRow("terminal, twice the same")
        << true << L{"s3cret", "s3cret"} << 0 << QByteArray("s3cret") << "saved (hashed)";
    QTest::newRow("pipe, one line")
        << false << L{"pipe"} << 0 << QByteArray("pipe") << "saved (hashed)";
    QTest::newRow("Latin-1 letter")
        << false << L{"p\xc3\xa4ss"} << 0 << QByteArray("p\xe4ss") << "saved";
    QTest::newRow("eight characters")
        << false << L{"12345678"} << 0 << QByteArray("12345678") << "saved";
    QTest::newRow("terminal, entries differ")
        << true << L{"one", "two"} << 2 << QByteArray() << "differ";
    QTest::newRow("terminal, no second entry") << true << L{"one"} << 2 << QByteArray() << "differ";
    QTest::newRow("nine characters") << false << L{"123456789"} << 2 << QByteArray() << "at most 8";
    QTest::newRow("euro sign") << false << L{"p\xc3\xa4ss\xe2\x82\xac"} << 2 << QByteArray()
                               << "\xe2\x82\xac";
    QTest::newRow("empty line") << false << L{""} << 2 << QByteArray() << "every client";
    QTest::newRow("no input") << false << L{} << 2 << QByteArray() << "No password";
}

// Each refused input leaves the stored password alone; an accepted one is stored hashed
// and matches what a client sends on the wire.
void TstSetPassword::run() {
    QFETCH(bool, terminal);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QByteArray, sent);
    QFETCH(QString, said);
    Fixture f;
    // A known record is stored first, so a refused run can be shown to have left it unchanged.
    storeServerPassword(*f.settings, QStringLiteral("before"));
    const QString before = f.settings->read(passwordhash::kSettingKey);
    ScriptedInput input(terminal, lines);
    QStringList out;
    const int code =
        setpassword::run(*f.settings, input, [&out](const QString& line) { out << line; });
    QTEST(code, "exitCode");
    QVERIFY(input.allHidden);
    QVERIFY2(out.join('\n').contains(said), qPrintable(out.join('\n')));
    const QString stored = f.settings->read(passwordhash::kSettingKey);
    if (code != 0) {
        QCOMPARE(stored, before);
        return;
    }
    QVERIFY(passwordhash::isRecord(stored));
    // The plain text must appear neither in the stored record nor in any output line, while the
    // record still verifies against it.
    QVERIFY(!stored.contains(QString::fromLatin1(sent)));
    QVERIFY(passwordhash::verifyPassword(stored, QString::fromLatin1(sent)));
    QVERIFY(!out.join('\n').contains(QString::fromLatin1(sent)));
}

void TstSetPassword::unwritableFile() {
    QTemporaryDir dir;
    // A folder at the settings path makes saving fail, which must give kExitNotSaved and at least
    // one line of explanation.
    QVERIFY(QDir().mkpath(dir.filePath("s.ini"))); // a folder where the file should be
    SettingsStore settings(dir.filePath("s.ini"));
    ScriptedInput input(false, {"pw"});
    QStringList out;
    QCOMPARE(setpassword::run(settings, input, [&out](const QString& line) { out << line; }),
             setpassword::kExitNotSaved);
    QVERIFY(!out.isEmpty());
}

void TstSetPassword::damagedFileLeftAlone_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("a line without =")
        << QByteArray("[Settings]\nServerPwd=old\nthis line lost its key\nSafeOutput=5\n");
    QTest::newRow("unclosed section") << QByteArray("[Settings\nServerPwd=old\n");
    // An explicit length of 14 is given because the literal contains NUL bytes, which would
    // otherwise end the array at the first \0.
    QTest::newRow("binary junk") << QByteArray("\xff\xfe\0[\0S\x01\n=\0\n\0\0\0", 14);
    QTest::newRow("junk after a comment, no line end")
        << QByteArray("# kept\n[Settings]\nLpt2=1\n\x01\x02\x03");
}

// A file not read whole is never written: the exit says why, before any password is asked,
// and every byte stays.
void TstSetPassword::damagedFileLeftAlone() {
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath("s.ini");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    SettingsStore settings(path);
    ScriptedInput input(false, {"pw"});
    QStringList out;
    QCOMPARE(setpassword::run(settings, input, [&out](const QString& line) { out << line; }),
             setpassword::kExitNotSaved);
    // No prompt was shown, so the damaged file was found before any password was asked for. The
    // file keeps every byte, and no ".lock" file is left beside it.
    QVERIFY(input.prompts.isEmpty());
    QVERIFY2(out.join('\n').contains("damaged") && out.join('\n').contains("Nothing changed"),
             qPrintable(out.join('\n')));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
    QVERIFY(!QFile::exists(path + ".lock"));
}

QTEST_GUILESS_MAIN(TstSetPassword)
#include "tst_setpassword.moc"
