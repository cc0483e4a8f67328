#pragma once

// A simulated port and a settings file in a temporary folder: what most tests stand on.

#include "platform/notifier.h"
#include "platform/port/port.h"
#include "platform/port/sim/simbackend.h"
#include "platform/settingsstore.h"

#include <QTemporaryDir>
#include <QTest>
#include <memory>

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<Port> port;
    ConsoleNotifier notifier;

    Fixture() {
        notifier.quiet = true;
        settings = std::make_unique<SettingsStore>(path(QStringLiteral("settings.ini")));
        QString error;
        auto sim = SimBackend::open(simStateFile(), &error);
        if (!sim)
            qFatal("cannot open the simulated port: %s", qPrintable(error));
        port = std::make_unique<Port>(std::move(sim));
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    QString simStateFile() const { return path(QStringLiteral("sim-port")); }
    void set(const QString& key, const QString& value) { settings->WriteSetting(key, value); }
    // Table rows: settings as "key=value", registers as address, value pairs.
    void setAll(const QStringList& keyValues) {
        for (const QString& kv : keyValues)
            set(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
    }
    void writeAll(const QList<int>& addressValuePairs) {
        for (int i = 0; i + 1 < addressValuePairs.size(); i += 2)
            port->PortOut(quint16(addressValuePairs[i]), quint8(addressValuePairs[i + 1]));
    }
};
