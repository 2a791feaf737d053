/*
 * Sends one desktop notice over D-Bus. SendDesktopNotice finds the session bus address and opens a
 * private BusConnection to it. It then asks the notification service for its capabilities and
 * calls Notify. Both calls share one deadline, counted from just after the address lookup. The
 * body is escaped only when the service lists body-markup, and each failure along the way, from no
 * address to an answer that is not a reply, ends as false.
 */
#include "platform/notify/DesktopNotice.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

namespace notify {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// The body in the service's markup (a small subset of HTML, read where the service has the
// "body-markup" capability): a nickname holding "&" or "<" stays as written.
QString MarkupEscaped(const QString& plain) {
    QString escaped;
    escaped.reserve(plain.size());
    // Only the three characters the markup treats specially are replaced; for example "Tom & Jerry
    // <3" becomes "Tom &amp; Jerry &lt;3".
    for (const QChar c : plain) {
        if (c == u'&') {
            escaped += QStringLiteral("&amp;");
        } else if (c == u'<') {
            escaped += QStringLiteral("&lt;");
        } else if (c == u'>') {
            escaped += QStringLiteral("&gt;");
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// Time left before `deadline`, clamped to 0 once it has passed; with a 2000 ms timeout and a
// capabilities call that took 1500 ms, Notify gets 500.
int RemainingMilliseconds(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// One private connection to the bus at `address`, closed when it goes: nothing of it is shared
// with other callers or threads.
class BusConnection {
public:
    // Each instance takes a fresh connection name from the shared atomic counter, so two
    // connections made at once, even on different threads, never share a name.
    explicit BusConnection(const QString& address)
        : name_(QStringLiteral("karaoke-notice-%1").arg(++counter_)),
          connection_(QDBusConnection::connectToBus(address, name_)) {}
    ~BusConnection() {
        // Releases this object's own handle before disconnecting by name, so no copy of the
        // connection stays held past the name's removal.
        connection_ = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(name_);
    }
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    bool connected() const { return connection_.isConnected(); }

    // The call's answer, an error message when none came within `milliseconds` (0: none now).
    QDBusMessage Call(const QString& method, const QList<QVariant>& arguments, int milliseconds) {
        // A default QDBusMessage has type InvalidMessage, so a spent deadline makes the caller see
        // no reply without touching the bus.
        if (milliseconds <= 0) return {};
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
        call.setArguments(arguments);
        // QDBus::Block waits on this thread without entering an event loop.
        return connection_.call(call, QDBus::Block, milliseconds);
    }

private:
    static inline std::atomic<unsigned> counter_{0};
    QString name_;
    QDBusConnection connection_;
};

}  // namespace

std::string SessionBusAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
        return address;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return {};
    const std::filesystem::path socket = std::filesystem::path(runtime) / "bus";
    std::error_code error;
    // The error_code overload does not throw; a missing path and a path that is not a socket both
    // read as no bus.
    if (!std::filesystem::is_socket(socket, error)) return {};
    return "unix:path=" + socket.string();
}

bool SendDesktopNotice(const DesktopNotice& notice, std::chrono::milliseconds timeout) {
    const std::string address = SessionBusAddress();
    if (address.empty()) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    BusConnection bus(QString::fromStdString(address));
    if (!bus.connected()) return false;

    const QDBusMessage capabilities =
        bus.Call(QStringLiteral("GetCapabilities"), {}, RemainingMilliseconds(deadline));
    // A bus without the service, or one that answers with an error or too late, fails here before
    // any notice is sent.
    if (capabilities.type() != QDBusMessage::ReplyMessage) return false;
    // GetCapabilities answers with one string list; an empty answer counts as no markup.
    const bool markup =
        !capabilities.arguments().isEmpty() &&
        capabilities.arguments().first().toStringList().contains(QStringLiteral("body-markup"));

    const QString body = QString::fromStdString(notice.body);
    QVariantMap hints;
    if (!notice.desktopEntry.empty()) {
        hints.insert(QStringLiteral("desktop-entry"), QString::fromStdString(notice.desktopEntry));
    }
    // Arguments follow the Notify signature: replaces_id 0 asks for a new notice, the empty list
    // means no actions, and expire_timeout -1 leaves the display time to the service; 0u and -1
    // give the uint32 and int32 the signature expects.
    const QDBusMessage answer =
        bus.Call(QStringLiteral("Notify"),
                 {QString::fromStdString(notice.appName), 0u, QString::fromStdString(notice.icon),
                  QString::fromStdString(notice.title), markup ? MarkupEscaped(body) : body,
                  QStringList(), hints, -1},
                 RemainingMilliseconds(deadline));
    return answer.type() == QDBusMessage::ReplyMessage;
}

}  // namespace notify
