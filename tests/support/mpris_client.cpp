/*
 * Talks to an MPRIS player over the session bus for tests. Each client opens a private named
 * connection, subscribes to the player's PropertiesChanged and Seeked signals, and records them in
 * changes and seeked, with times taken from its clock. get, set and call process events until the
 * reply arrives, send does not wait, and wait_for_change searches the recorded changes.
 */
#include "support/mpris_client.h"

#include "support/audio_fixture.h"

#include <QDBusArgument>
#include <QDBusPendingCall>
#include <QDBusVariant>

namespace tavrin::test {

namespace {
const QString PATH = QStringLiteral("/org/mpris/MediaPlayer2");
const QString PROPERTIES = QStringLiteral("org.freedesktop.DBus.Properties");
} // namespace

MprisClient::MprisClient(QString service, QObject* parent) : QObject(parent), _service(std::move(service)) {
    clock.start();
    // The name is built from the object's address, so each client gets a connection of its own and
    // the destructor closes only that one.
    _connection_name = QStringLiteral("mpris-client-%1").arg(quintptr(this), 0, 16);
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, _connection_name);
    // True only when the bus is reached and both signal subscriptions succeed.
    _connected =
        bus.isConnected() &&
        bus.connect(_service, PATH, PROPERTIES, QStringLiteral("PropertiesChanged"), this,
                    SLOT(_on_properties_changed(QString, QVariantMap, QStringList))) &&
        bus.connect(_service, PATH, PLAYER, QStringLiteral("Seeked"), this, SLOT(_on_seeked(qlonglong)));
}

MprisClient::~MprisClient() {
    QDBusConnection::disconnectFromBus(_connection_name);
}

QVariantMap MprisClient::to_map(const QVariant& value) {
    // D-Bus dictionaries arrive as QDBusArgument and must be demarshalled; other values convert
    // directly.
    if (value.canConvert<QDBusArgument>()) return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}

QDBusMessage MprisClient::_wait(const QDBusMessage& message) {
    // The call times out after 10 s and the wait after 15 s, so the wait normally ends with a
    // reply or an error reply, not with an unfinished call.
    QDBusPendingCall pending = QDBusConnection(_connection_name).asyncCall(message, 10000);
    wait_until([&] { return pending.isFinished(); }, 15000);
    return pending.reply();
}

QVariant MprisClient::get(const QString& property, const QString& interface) {
    QDBusMessage message = QDBusMessage::createMethodCall(_service, PATH, PROPERTIES, QStringLiteral("Get"));
    message << interface << property;
    const QDBusMessage reply = _wait(message);
    // An error reply, or a reply without arguments, gives an invalid QVariant.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    const QVariant value = reply.arguments().first().value<QDBusVariant>().variant();
    if (value.canConvert<QDBusArgument>()) return to_map(value);
    return value;
}

QString MprisClient::set(const QString& property, const QVariant& value, const QString& interface) {
    QDBusMessage message = QDBusMessage::createMethodCall(_service, PATH, PROPERTIES, QStringLiteral("Set"));
    message << interface << property << QVariant::fromValue(QDBusVariant(value));
    const QDBusMessage reply = _wait(message);
    // Empty on success; otherwise the D-Bus error name and message.
    return reply.type() == QDBusMessage::ReplyMessage
               ? QString()
               : reply.errorName() + QStringLiteral(" ") + reply.errorMessage();
}

QDBusMessage MprisClient::call(const QString& method, const QVariantList& args, const QString& interface) {
    QDBusMessage message = QDBusMessage::createMethodCall(_service, PATH, interface, method);
    message.setArguments(args);
    return _wait(message);
}

void MprisClient::send(const QString& method, const QVariantList& args, const QString& interface) {
    QDBusMessage message = QDBusMessage::createMethodCall(_service, PATH, interface, method);
    message.setArguments(args);
    // Nothing waits for or reads the reply, and the service is not started if it is absent.
    message.setAutoStartService(false);
    QDBusConnection(_connection_name).asyncCall(message);
}

int MprisClient::wait_for_change(const QString& property, const std::function<bool(const QVariant&)>& accept,
                                 int from, int timeout_ms) {
    int found = -1;
    wait_until(
        [&] {
            // Scanning starts at index `from`, so passing a previous result plus one finds a later
            // change. The result is the first matching index, or -1 when none appears in time.
            for (int i = from; i < changes.size(); ++i) {
                const auto it = changes[i].properties.constFind(property);
                if (it != changes[i].properties.constEnd() && accept(*it)) {
                    found = i;
                    return true;
                }
            }
            return false;
        },
        timeout_ms);
    return found;
}

void MprisClient::_on_properties_changed(const QString& interface, const QVariantMap& changed,
                                         const QStringList&) {
    // Records only changes on the PLAYER interface. Nested maps are converted so tests can read
    // them as QVariantMap.
    if (interface != PLAYER) return;
    QVariantMap properties;
    for (auto it = changed.begin(); it != changed.end(); ++it)
        properties.insert(it.key(),
                          it.value().canConvert<QDBusArgument>() ? QVariant(to_map(it.value())) : it.value());
    changes.append({properties, clock.nsecsElapsed()});
    emit properties_changed(properties);
}

void MprisClient::_on_seeked(qlonglong position) {
    seeked.append(position);
}

} // namespace tavrin::test
