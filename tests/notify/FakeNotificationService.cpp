// fake_notification_service [--capabilities CAP,CAP...] [--silent]
//
// A notification service for the tests: owns org.freedesktop.Notifications on the session bus
// (DBUS_SESSION_BUS_ADDRESS), prints "ready" once it does, then one JSON object a line for each
// Notify call it takes (its arguments by the freedesktop names). GetCapabilities answers the
// given capabilities (default "body,body-markup"). --silent takes every call and never answers,
// as a service that hangs. Runs until it is ended by a signal.
#include <cstdio>
#include <utility>

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusContext>
#include <QtDBus/QDBusError>

namespace {

class FakeNotifications : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    FakeNotifications(QStringList capabilities, bool silent)
        : capabilities_(std::move(capabilities)), silent_(silent) {}

public slots:
    QStringList GetCapabilities() {
        if (silent_) setDelayedReply(true);
        return capabilities_;
    }

    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expire_timeout) {
        const QJsonObject call{
            {"app_name", app_name},
            {"replaces_id", static_cast<qint64>(replaces_id)},
            {"app_icon", app_icon},
            {"summary", summary},
            {"body", body},
            {"actions", QJsonValue::fromVariant(actions)},
            {"hints", QJsonValue::fromVariant(hints)},
            {"expire_timeout", expire_timeout},
        };
        std::printf("%s\n", QJsonDocument(call).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
        if (silent_) setDelayedReply(true);
        return ++lastId_;
    }

private:
    QStringList capabilities_;
    bool silent_;
    uint lastId_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QStringList capabilities{"body", "body-markup"};
    bool silent = false;
    const QStringList args = application.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == "--silent") {
            silent = true;
        } else if (args[i] == "--capabilities" && i + 1 < args.size()) {
            capabilities = args[++i].split(',', Qt::SkipEmptyParts);
        } else {
            std::fprintf(stderr, "fake_notification_service: unknown argument\n");
            return 2;
        }
    }
    FakeNotifications service(capabilities, silent);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject("/org/freedesktop/Notifications", &service,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService("org.freedesktop.Notifications")) {
        std::fprintf(stderr, "fake_notification_service: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return application.exec();
}

#include "FakeNotificationService.moc"
