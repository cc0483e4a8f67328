/*
 * Placeholder ppdev backend. devicePresent reports no device under any root, open fails with an
 * explanatory error and returns null, read gives 255 and write does nothing.
 */
#include "platform/port/ppdev/ppdevbackend.h"

bool PpdevBackend::devicePresent(const QString&) {
    return false;
}

std::unique_ptr<PpdevBackend> PpdevBackend::open(const QString&, QString* error) {
    if (error)
        *error = QStringLiteral("The ppdev backend is not available yet.");
    return nullptr;
}

QString PpdevBackend::description() const {
    return QStringLiteral("ppdev");
}
quint8 PpdevBackend::read(quint16) {
    return 255;
}
void PpdevBackend::write(quint16, quint8) {}
