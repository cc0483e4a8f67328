#pragma once

#include <QObject>
#include <QString>
#include <optional>

template <typename T> class QFutureWatcher;

class SettingsStore;

// The server password at rest: a salted PBKDF2-HMAC-SHA256 record in one text value,
// "pbkdf2-sha256$<iterations>$<salt base64>$<hash base64>". A stored value that is not
// such a record (a hand-edited file) is compared as plain text.
namespace passwordhash {

constexpr int kIterations = 600000;
// A record asking for more (a hand-edited count) is no record: it would hold the
// server's only connection for hours.
constexpr int kMaxIterations = 10 * kIterations;
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
inline const QString kScheme = QStringLiteral("pbkdf2-sha256");
inline const QString kSettingKey = QStringLiteral("ServerPwd");

// A new record for plain, with a fresh random salt. Slow by design.
QString hashPassword(const QString& plain);
bool isRecord(const QString& stored);
// Whether offered matches stored (a record, or plain text), in constant time with
// respect to the offered and stored texts.
bool verifyPassword(const QString& stored, const QString& offered);
// Byte strings compared without an early exit.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

// Why plain cannot be a server password, "" when it can: a client sends at most
// kMaxLength characters, each as one Latin-1 byte, and a person types no control
// characters. A password no client can send would lock every client out.
constexpr int kMaxLength = 8;
QString passwordProblem(const QString& plain);
// What a headless server says at start about the stored value, "" when it is a record:
// no password (every client is accepted) or one kept in plain text.
QString storedPasswordWarning(const QString& stored);

// Tests only: the iteration count of new records (0 restores kIterations).
void setIterationsForTesting(int iterations);
int iterations();

} // namespace passwordhash

// Saves plain as the server password ("ServerPwd"), hashed. The settings window's OK
// writes through here.
void storeServerPassword(SettingsStore& settings, const QString& plain);

// One password check on a worker thread; the answer comes back on the owner's thread.
class PasswordCheck : public QObject {
    Q_OBJECT
public:
    explicit PasswordCheck(QObject* parent = nullptr);

    // Starts a check unless one is running; returns false when busy.
    bool start(const QString& stored, const QString& offered);
    bool isRunning() const { return (m_worker && m_wanted) || m_next; }
    // Forgets a running check (its connection is gone): its answer is dropped and a new
    // check may be started at once. A worker cannot be stopped, so the new check waits
    // for it: peers that log in and leave over and over get one worker, not one each.
    void cancel();

Q_SIGNALS:
    void finished(bool match);

private:
    struct Inputs {
        QString stored;
        QString offered;
    };
    void launch(const Inputs& inputs);

    QFutureWatcher<bool>* m_worker = nullptr; // the check computing now
    bool m_wanted = false;                    // its answer counts
    std::optional<Inputs> m_next;             // started while a dropped check computes
};
