/*
 * Stores and checks the server password as a salted PBKDF2-HMAC-SHA256 record of four
 * '$'-separated fields: scheme, rounds, base64 salt and base64 hash. Any stored value that does
 * not parse as such a record is compared as plain text. hashPassword builds a record, and
 * verifyPassword parses one and derives the offered password with its salt and rounds.
 * PasswordCheck runs verifyPassword on a pool thread and emits finished only for a check still
 * wanted, holding at most one set of inputs queued behind the worker.
 */
#include "remote/passwordhash.h"

#include "base/settingsstore.h"

#include <QCryptographicHash>
#include <QFutureWatcher>
#include <QRandomGenerator>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <openssl/evp.h>

namespace passwordhash {

namespace {
// Zero or below means iterations() returns kIterations.
std::atomic<int> g_iterations{0};

// libcrypto's PBKDF2 keeps the HMAC state between rounds: several times faster than
// QPasswordDigestor, so the hash costs the attacker what it costs us, not more.
QByteArray derive(const QString& plain, const QByteArray& salt, int rounds) {
    const QByteArray utf8 = plain.toUtf8();
    QByteArray key(kHashBytes, Qt::Uninitialized);
    const int ok = PKCS5_PBKDF2_HMAC(utf8.constData(), int(utf8.size()),
                                     reinterpret_cast<const unsigned char*>(salt.constData()),
                                     int(salt.size()), rounds, EVP_sha256(), kHashBytes,
                                     reinterpret_cast<unsigned char*>(key.data()));
    // An empty key never equals a parsed hash, because constantTimeEquals rejects any size
    // mismatch.
    if (ok != 1)
        return QByteArray(); // matches no record: fails closed
    return key;
}

struct Record {
    int iterations = 0;
    QByteArray salt;
    QByteArray hash;
};

std::optional<Record> parse(const QString& stored) {
    const QStringList parts = stored.split(QLatin1Char('$'));
    // Base64 has no '$', so a well-formed record always splits into exactly four parts.
    if (parts.size() != 4 || parts.at(0) != kScheme)
        return std::nullopt;
    bool ok = false;
    Record record;
    record.iterations = parts.at(1).toInt(&ok);
    // The round count is bounded, so a stored record cannot demand unbounded work per check.
    if (!ok || record.iterations < 1 || record.iterations > kMaxIterations)
        return std::nullopt;
    const auto salt = QByteArray::fromBase64Encoding(parts.at(2).toLatin1(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
    const auto hash = QByteArray::fromBase64Encoding(parts.at(3).toLatin1(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
    // The hash must be exactly kHashBytes long, the size derive produces, so a matching password
    // can compare equal.
    if (!salt || !hash || salt.decoded.isEmpty() || hash.decoded.size() != kHashBytes)
        return std::nullopt;
    record.salt = salt.decoded;
    record.hash = hash.decoded;
    return record;
}
} // namespace

int iterations() {
    const int set = g_iterations.load();
    return set > 0 ? set : kIterations;
}

void setIterationsForTesting(int count) {
    g_iterations.store(count);
}

QString hashPassword(const QString& plain) {
    QByteArray salt(kSaltBytes, Qt::Uninitialized);
    // A fresh salt per call gives the same password a different record each time.
    QRandomGenerator::system()->generate(salt.begin(), salt.end());
    const int rounds = iterations();
    return QStringList{kScheme, QString::number(rounds), QString::fromLatin1(salt.toBase64()),
                       QString::fromLatin1(derive(plain, salt, rounds).toBase64())}
        .join(QLatin1Char('$'));
}

bool isRecord(const QString& stored) {
    return parse(stored).has_value();
}

// ORs the XOR of every byte pair with no early exit, so the time depends only on length. For
// example, {1,2} against {1,3} gives diff 0 then 1, so the result is false.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return diff == 0;
}

bool verifyPassword(const QString& stored, const QString& offered) {
    if (const auto record = parse(stored))
        return constantTimeEquals(derive(offered, record->salt, record->iterations), record->hash);
    // Plain text: compare fixed-size digests, so neither length nor content shows in
    // the time taken.
    const auto digest = [](const QString& text) {
        return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    };
    // Both digests are 32 bytes, so the size check never short-cuts.
    return constantTimeEquals(digest(stored), digest(offered));
}

QString passwordProblem(const QString& plain) {
    if (plain.size() > kMaxLength)
        return QStringLiteral("The server password may have at most %1 characters; a client "
                              "sends no more.")
            .arg(kMaxLength);
    for (const char32_t u : plain.toUcs4()) {
        // Accepts only 0x20–0x7E and 0xA0–0xFF. A tab (0x09) is reported as "U+0009", and a code
        // point above 0xFF is reported quoted as itself.
        const bool printable = (u >= 0x20 && u < 0x7f) || (u >= 0xa0 && u <= 0xff);
        if (printable)
            continue;
        const QString shown = u < 0x20 || (u >= 0x7f && u < 0xa0)
                                  ? QStringLiteral("U+%1").arg(uint(u), 4, 16, QLatin1Char('0'))
                                  : QStringLiteral("\"%1\"").arg(QString::fromUcs4(&u, 1));
        return QStringLiteral("The server password cannot hold %1: a client sends letters, "
                              "digits and signs of Western European (Latin-1) text only.")
            .arg(shown);
    }
    return QString();
}

QString storedPasswordWarning(const QString& stored) {
    // An empty stored value is checked before the record test, since it is also no record.
    if (stored.isEmpty())
        return QStringLiteral("warning: no server password is set: every client is accepted. "
                              "Set one with: velumor --set-password");
    if (!isRecord(stored))
        return QStringLiteral("warning: the server password is stored as plain text; store it "
                              "hashed with: velumor --set-password");
    return QString();
}

} // namespace passwordhash

void storeServerPassword(SettingsStore& settings, const QString& plain) {
    settings.write(passwordhash::kSettingKey, passwordhash::hashPassword(plain));
}

PasswordCheck::PasswordCheck(QObject* parent) : QObject(parent) {}

bool PasswordCheck::start(const QString& stored, const QString& offered) {
    // A check already running refuses new inputs instead of queuing them.
    if (isRunning())
        return false;
    // While m_worker is still set, the inputs wait in m_next, replacing any queued before. The
    // finished handler launches them.
    if (m_worker)
        m_next = Inputs{stored, offered};
    else
        launch(Inputs{stored, offered});
    return true;
}

void PasswordCheck::cancel() {
    // A running worker still completes, but its result is not emitted.
    m_wanted = false;
    m_next.reset();
}

void PasswordCheck::launch(const Inputs& inputs) {
    // A worker that outlives its owner only holds copies of its inputs.
    auto* watcher = new QFutureWatcher<bool>(this);
    m_worker = watcher;
    m_wanted = true;
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher] {
        // deleteLater keeps the watcher alive long enough for result() to be read below.
        watcher->deleteLater();
        // Read before launch, which sets m_wanted to true again for the next worker.
        const bool wanted = m_wanted;
        // Cleared before launching the queued inputs, so launch can install the new worker.
        m_worker = nullptr;
        m_wanted = false;
        if (m_next) {
            const Inputs next = *m_next;
            m_next.reset();
            launch(next);
        }
        if (wanted)
            Q_EMIT finished(watcher->result());
    });
    watcher->setFuture(
        QtConcurrent::run(passwordhash::verifyPassword, inputs.stored, inputs.offered));
}
