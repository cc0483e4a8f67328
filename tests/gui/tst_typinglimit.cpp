/*
 * Checks that a TypingLimit attached to a QLineEdit caps what the keyboard can add and, when given
 * PortPanel::acceptsTypedCharacter as its CharFilter, drops refused characters, while text set by
 * code is kept whole. Each typing row sets text by code, may select it all, types keys and
 * compares the result. Each paste row puts a clipboard text after "9" in a box limited to three
 * characters that has the digit filter.
 */
#include "gui/typinglimit.h"
#include "app/portpanel.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

class TstTypingLimit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void typing_data();
    void typing();
    void paste_data();
    void paste();
};

void TstTypingLimit::typing_data() {
    QTest::addColumn<bool>("digitsOnly"); // the client value box's filter
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<QString>("fromCode"); // put in by code first
    QTest::addColumn<bool>("selectAll");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    // With the filter, "1a2b" loses both letters, so two of the three allowed characters are used:
    // "12".
    QTest::newRow("client: letters discarded") << true << 3 << "" << false << "1a2b"
                                               << "12";
    QTest::newRow("client: three at most") << true << 3 << "" << false << "12345"
                                           << "123";
    QTest::newRow("server: no filter") << false << 3 << "" << false << "2.5x"
                                       << "2.5";
    QTest::newRow("password: eight at most") << false << 8 << "" << false << "abcdefghij"
                                             << "abcdefgh";
    // "1000" is four characters, over the limit of 3, yet setText keeps it; the next two rows show
    // that typing more is refused but deleting still works.
    QTest::newRow("code text kept whole") << true << 3 << "1000" << false << ""
                                          << "1000";
    QTest::newRow("code text: no more typing") << true << 3 << "1000" << false << "5"
                                               << "1000";
    // "\b" is sent as Backspace and removes the last digit, leaving "100".
    QTest::newRow("code text: backspace works") << true << 3 << "1000" << false << "\b"
                                                << "100";
    // The whole "123" is selected, so "45" replaces it instead of adding to it and stays within
    // three characters.
    QTest::newRow("selection is replaced") << true << 3 << "123" << true << "45"
                                           << "45";
    QTest::newRow("long password from code") << false << 8 << "abcdefghijk" << false << "x"
                                             << "abcdefghijk";
}

void TstTypingLimit::typing() {
    QFETCH(bool, digitsOnly);
    QFETCH(int, maxLength);
    QFETCH(QString, fromCode);
    QFETCH(bool, selectAll);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    QLineEdit edit;
    // An empty CharFilter means no filter, so in the server row only the length stops "x" after
    // "2.5".
    new TypingLimit(&edit, maxLength,
                    digitsOnly ? TypingLimit::CharFilter(&PortPanel::acceptsTypedCharacter)
                               : TypingLimit::CharFilter());
    edit.setText(fromCode);
    if (selectAll)
        edit.selectAll();
    QTest::keyClicks(&edit, typed);
    QCOMPARE(edit.text(), expected);
}

void TstTypingLimit::paste_data() {
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("expected");
    // "9" plus "12" makes three characters and fits; "9" plus "123" would make four, so the whole
    // paste is refused and "9" stays.
    QTest::newRow("fits") << "12"
                          << "912";
    QTest::newRow("too long: refused") << "123"
                                       << "9";
    // Pasting passes the length limit only, as typing a text would.
    QTest::newRow("letters get in by pasting") << "ab"
                                               << "9ab";
}

void TstTypingLimit::paste() {
    QFETCH(QString, clipboard);
    QFETCH(QString, expected);
    QLineEdit edit;
    new TypingLimit(&edit, 3, &PortPanel::acceptsTypedCharacter);
    edit.setText(QStringLiteral("9"));
    QApplication::clipboard()->setText(clipboard);
    // Reading back a different text means setText had no effect here, so the paste could not be
    // tested.
    if (QApplication::clipboard()->text() != clipboard)
        QSKIP("no clipboard on this platform");
    QTest::keySequence(&edit, QKeySequence::Paste);
    QCOMPARE(edit.text(), expected);
}

QTEST_MAIN(TstTypingLimit)
#include "tst_typinglimit.moc"
