// The server's password check: PBKDF2-HMAC-SHA256 with the stored record's 600,000 rounds,
// as the server computes it (libcrypto) beside QPasswordDigestor, which it used before.
// Prints the median time of each and their ratio, from one run on this machine.
//
//   bench_password [ROUNDS-OF-MEASUREMENT]

#include "median.h"
#include "remote/passwordhash.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QPasswordDigestor>
#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QString record = passwordhash::hashPassword(QStringLiteral("s3cret"));
    const QByteArray salt =
        QByteArray::fromBase64(record.section(QLatin1Char('$'), 2, 2).toLatin1());
    bool agree = true;
    const double ours = medianMs(rounds, [&] {
        agree = passwordhash::verifyPassword(record, QStringLiteral("s3cret")) && agree;
    });
    const double qt = medianMs(rounds, [&] {
        const QByteArray key = QPasswordDigestor::deriveKeyPbkdf2(
            QCryptographicHash::Sha256, "s3cret", salt, passwordhash::kIterations, 32);
        agree = record.endsWith(QString::fromLatin1(key.toBase64())) && agree;
    });
    std::printf("password check, %d rounds, median of %d:\n", passwordhash::kIterations, rounds);
    std::printf("  libcrypto PKCS5_PBKDF2_HMAC   %8.1f ms\n", ours);
    std::printf("  QPasswordDigestor (before)    %8.1f ms\n", qt);
    std::printf("  ratio before/now              %8.2f\n", qt / ours);
    std::printf("  same keys                     %s\n", agree ? "yes" : "NO");
    return agree ? 0 : 1;
}
