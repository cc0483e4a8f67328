#pragma once

// A simulated port and a settings file in a temporary folder: what most tests stand on.

#include "base/notifier.h"
#include "base/settingsstore.h"
#include "hw/port.h"
#include "hw/sim/simbackend.h"

#include <QTemporaryDir>
#include <QTest>
#include <memory>

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<Port> port;
    SimBackend* sim = nullptr; // owned by the port
    ConsoleNotifier notifier;

    Fixture() {
        notifier.quiet = true;
        settings = std::make_unique<SettingsStore>(path(QStringLiteral("settings.ini")));
        QString error;
        auto backend = SimBackend::open(simStateFile(), &error);
        if (!backend)
            qFatal("cannot open the simulated port: %s", qPrintable(error));
        sim = backend.get();
        port = std::make_unique<Port>(std::move(backend));
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    QString simStateFile() const { return path(QStringLiteral("sim-port")); }
    void set(const QString& key, const QString& value) { settings->write(key, value); }
    // Table rows: settings as "key=value", registers as address, value pairs.
    void setAll(const QStringList& keyValues) {
        for (const QString& kv : keyValues)
            set(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
    }
    // The simulated ports (data register bases); a new fixture has LPT1 only.
    void simPorts(const QList<int>& bases) {
        QList<quint16> list;
        for (int base : bases)
            list << quint16(base);
        QString error;
        if (!sim->setPortBases(list, &error))
            qFatal("simulated ports: %s", qPrintable(error));
    }
    // Registers of LPT2 or LPT3 first put a simulated port there (LPT1 always has one).
    void writeAll(const QList<int>& addressValuePairs) {
        QList<int> bases{0x378};
        for (int i = 0; i + 1 < addressValuePairs.size(); i += 2) {
            const int base = addressValuePairs[i] & ~1;
            if ((base == 0x278 || base == 0x3BC) && !bases.contains(base))
                bases << base;
        }
        if (bases.size() > 1)
            simPorts(bases);
        for (int i = 0; i + 1 < addressValuePairs.size(); i += 2)
            port->writeRegister(quint16(addressValuePairs[i]), quint8(addressValuePairs[i + 1]));
    }
};
