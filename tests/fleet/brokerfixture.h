#pragma once

// A real MQTT broker (Debian's mosquitto) on a free loopback port with its own
// configuration, and a watcher that remembers the last message of every topic.

#include "base/mqtt/mqttlink.h"
#include "fleet/brokerconfig.h"
#include "fleet/fleettopics.h"

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>
#include <optional>

struct Broker {
    QTemporaryDir dir;
    QProcess process;
    quint16 port = 0;
    bool withPasswords = false;
    // Keeps sessions and retained messages in its folder across a restart.
    bool persistent = false;

    static QString binary() {
        const QStringList sbin{QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")};
        QString path = QStandardPaths::findExecutable(QStringLiteral("mosquitto"), sbin);
        return path.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("mosquitto")) : path;
    }
    static QString passwdTool() {
        return QStandardPaths::findExecutable(QStringLiteral("mosquitto_passwd"));
    }

    ~Broker() { stop(); }

    // users: "name:password" pairs; none: anonymous access.
    bool start(const QStringList& users = {}) {
        if (port == 0) {
            QTcpServer probe; // a free port, given back at once
            if (!probe.listen(QHostAddress::LocalHost, 0))
                return false;
            port = probe.serverPort();
        }
        const QString conf = dir.filePath(QStringLiteral("mosquitto.conf"));
        const QString passwords = dir.filePath(QStringLiteral("passwords"));
        QByteArray text = "listener " + QByteArray::number(port) +
                          " 127.0.0.1\nlog_dest none\nset_tcp_nodelay true\n"
                          // Root would otherwise become "mosquitto", who cannot read our folder.
                          "user root\n";
        text += persistent ? "persistence true\npersistence_location " + dir.path().toUtf8() + "/\n"
                           : QByteArray("persistence false\n");
        if (!users.isEmpty()) {
            QFile::remove(passwords);
            for (const QString& u : users) {
                QStringList args{QStringLiteral("-b"), passwords, u.section(QLatin1Char(':'), 0, 0),
                                 u.section(QLatin1Char(':'), 1)};
                if (!QFile::exists(passwords))
                    args.prepend(QStringLiteral("-c"));
                if (QProcess::execute(passwdTool(), args) != 0)
                    return false;
            }
            text += "allow_anonymous false\npassword_file " + passwords.toUtf8() + "\n";
        } else {
            text += "allow_anonymous true\n";
        }
        QFile f(conf);
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
            return false;
        f.close();
        // Its output is shown only when it does not come up.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(binary(), {QStringLiteral("-c"), conf});
        if (!process.waitForStarted(5000))
            return false;
        const bool up = QTest::qWaitFor(
                            [this] {
                                if (process.state() != QProcess::Running)
                                    return true;
                                QTcpSocket s;
                                s.connectToHost(QHostAddress::LocalHost, port);
                                return s.waitForConnected(200);
                            },
                            10000) &&
                        process.state() == QProcess::Running;
        if (!up)
            qWarning("mosquitto: %s", process.readAll().constData());
        return up;
    }
    void stop() {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    QString url() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(port); }
};

// Subscribes to everything this program publishes and remembers the last payload per topic.
struct Watcher {
    std::unique_ptr<MqttLink> link = createMqttLink();
    QHash<QString, QByteArray> last;
    QHash<QString, bool> retained;

    bool open(const Broker& broker, const QString& user = {}, const QString& password = {}) {
        QObject::connect(link.get(), &MqttLink::connected, link.get(), [this] {
            link->subscribe(QStringLiteral("velumor/#"), 1);
            link->subscribe(QStringLiteral("homeassistant/#"), 1);
        });
        QObject::connect(link.get(), &MqttLink::messageReceived, link.get(),
                         [this](const QString& topic, const QByteArray& payload, bool isRetained) {
                             last.insert(topic, payload);
                             retained.insert(topic, isRetained);
                         });
        MqttLink::Setup s;
        s.host = QStringLiteral("127.0.0.1");
        s.port = broker.port;
        s.clientId = QStringLiteral("watcher-%1").arg(quintptr(this), 0, 16);
        s.user = user;
        s.password = password;
        QString error;
        return link->open(s, &error) &&
               QTest::qWaitFor([this] { return link->isConnected(); }, 10000);
    }
    QByteArray value(const QString& topic) const { return last.value(topic); }
    // Topics whose last message was not a removal (an empty message).
    int held() const {
        return int(std::count_if(last.cbegin(), last.cend(),
                                 [](const QByteArray& v) { return !v.isEmpty(); }));
    }
    // Everything the broker kept has arrived: a message of its own came back after it.
    bool settled() {
        const QString mark = QStringLiteral("velumor/%1/settled").arg(quintptr(this), 0, 16);
        return send(mark, "1") && QTest::qWaitFor([&] { return last.contains(mark); }, 10000);
    }
    bool send(const QString& topic, const QByteArray& payload, bool retain = false) {
        return link->publish(topic, payload, 1, retain);
    }
};

// A station of this name on the broker, with nothing else set.
inline fleet::Config configFor(const Broker& broker, const QString& name) {
    fleet::Config c;
    c.broker = *fleet::parseBrokerUrl(broker.url(), nullptr);
    c.station = name;
    return c;
}

// Whether the broker still keeps the session of this station's client id (its persistent
// session, as a station takes it); none when the broker does not answer.
inline std::optional<bool> sessionKept(const Broker& broker, const QString& name) {
    std::unique_ptr<MqttLink> link = createMqttLink();
    bool kept = false;
    bool answered = false;
    QObject::connect(link.get(), &MqttLink::connected, link.get(), [&](bool sessionPresent) {
        kept = sessionPresent;
        answered = true;
    });
    MqttLink::Setup s =
        fleet::linkSetup(configFor(broker, name), QStringLiteral("velumor-") + name);
    s.persistentSession = true;
    QString error;
    if (!link->open(s, &error) || !QTest::qWaitFor([&] { return answered; }, 20000))
        return std::nullopt;
    return kept;
}
