/*
 * Placeholder backend. open sets an explanatory error and returns null, read gives 255 for every
 * address, and write ignores its arguments.
 */
#include "platform/port/direct/directbackend.h"

std::unique_ptr<DirectBackend> DirectBackend::open(QString* error) {
    if (error)
        *error = QStringLiteral("The direct backend is not available yet.");
    return nullptr;
}

QString DirectBackend::description() const {
    return QStringLiteral("direct");
}
quint8 DirectBackend::read(quint16) {
    return 255;
}
void DirectBackend::write(quint16, quint8) {}
