/*
 * Tests MessageBoxNotifier against real QMessageBox dialogs. answerNextBox queues a zero timer
 * that waits for the modal box, records its caption, text, icon, buttons and default button, and
 * then clicks the chosen button so that the blocking notifier call returns. ask() checks the yes
 * or no result and which button is the default, and message() checks a box that offers only Ok.
 */
#include "gui/messageboxnotifier.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {
// What the answered box showed, filled in by answerNextBox before it clicks.
struct Seen {
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Answers the next message box with this button once it is up, noting what it showed.
void answerNextBox(QObject* context, QMessageBox::StandardButton button, Seen* seen) {
    QTimer::singleShot(0, context, [context, button, seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            answerNextBox(context, button, seen);
            return;
        }
        seen->caption = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        seen->buttons = box->standardButtons();
        // Maps the default push button back to its standard button, so the test compares enum
        // values.
        seen->defaultButton = box->standardButton(box->defaultButton());
        box->button(button)->click();
    });
}
} // namespace

class TstMessageBoxNotifier : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void ask_data();
    void ask();
    void message();
};

void TstMessageBoxNotifier::ask_data() {
    QTest::addColumn<bool>("defaultYes");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("yes");
    QTest::newRow("yes") << true << int(QMessageBox::Yes) << true;
    QTest::newRow("no") << true << int(QMessageBox::No) << false;
    QTest::newRow("default no, yes") << false << int(QMessageBox::Yes) << true;
}

void TstMessageBoxNotifier::ask() {
    QFETCH(bool, defaultYes);
    QFETCH(int, button);
    QFETCH(bool, yes);
    MessageBoxNotifier notifier;
    Seen seen;
    // Queued before ask(), whose dialog blocks until the timer clicks.
    answerNextBox(this, QMessageBox::StandardButton(button), &seen);
    QCOMPARE(notifier.ask(QStringLiteral("Are you sure?"),
                          QStringLiteral("Are you sure you want to exit?"), defaultYes),
             yes);
    QCOMPARE(seen.caption, QStringLiteral("Are you sure?"));
    QCOMPARE(seen.text, QStringLiteral("Are you sure you want to exit?"));
    QCOMPARE(seen.icon, QMessageBox::Question);
    QCOMPARE(seen.buttons, QMessageBox::Yes | QMessageBox::No);
    // defaultYes picks Yes as the default button; false makes it No.
    QCOMPARE(seen.defaultButton, defaultYes ? QMessageBox::Yes : QMessageBox::No);
}

void TstMessageBoxNotifier::message() {
    MessageBoxNotifier notifier;
    Seen seen;
    answerNextBox(this, QMessageBox::Ok, &seen);
    // Notifier::Icon::Information must show as QMessageBox::Information.
    notifier.message(QStringLiteral("Error"), QStringLiteral("The output value must in 0 to 255"),
                     Notifier::Icon::Information);
    QCOMPARE(seen.caption, QStringLiteral("Error"));
    QCOMPARE(seen.text, QStringLiteral("The output value must in 0 to 255"));
    QCOMPARE(seen.icon, QMessageBox::Information);
    QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

QTEST_MAIN(TstMessageBoxNotifier)
#include "tst_messageboxnotifier.moc"
