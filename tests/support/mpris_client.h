#pragma once

// A real MPRIS client on the session bus, as a desktop's media widget is one: it reads and sets
// properties, calls methods and hears PropertiesChanged and Seeked, through a connection of its
// own. Calls are asynchronous and waited for with the event loop running, so the player it
// talks to may live in the same thread.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

namespace tavrin::test {

class MprisClient : public QObject {
    Q_OBJECT
public:
    inline static const QString ROOT = QStringLiteral("org.mpris.MediaPlayer2");
    inline static const QString PLAYER = QStringLiteral("org.mpris.MediaPlayer2.Player");

    explicit MprisClient(QString service, QObject* parent = nullptr);
    ~MprisClient() override;

    bool connected() const { return _connected; }

    // A property's value (an a{sv} as a QVariantMap); invalid when the call failed.
    QVariant get(const QString& property, const QString& interface = PLAYER);
    // Sets a property; the error's name, empty when it was accepted.
    QString set(const QString& property, const QVariant& value, const QString& interface = PLAYER);
    // Calls a method of the Player interface (or another one) and waits for its reply.
    QDBusMessage call(const QString& method, const QVariantList& args = {},
                      const QString& interface = PLAYER);
    // Sends a call without waiting for it.
    void send(const QString& method, const QVariantList& args = {}, const QString& interface = PLAYER);

    // Every PropertiesChanged heard, in order, with the time it arrived (ms of `clock`).
    struct Change {
        QVariantMap properties;
        qint64 at_ns = 0;
    };
    QList<Change> changes;
    QList<qlonglong> seeked;
    QElapsedTimer clock;

    // Waits until a PropertiesChanged from index `from` on carries `property` with a value that
    // `accept` takes. The index of that change, or -1.
    int wait_for_change(const QString& property, const std::function<bool(const QVariant&)>& accept,
                        int from = 0, int timeout_ms = 10000);

    // A nested a{sv} as a map (D-Bus hands it over still marshalled).
    static QVariantMap to_map(const QVariant& value);

signals:
    void properties_changed(const QVariantMap& changed);

private slots:
    void _on_properties_changed(const QString& interface, const QVariantMap& changed, const QStringList&);
    void _on_seeked(qlonglong position);

private:
    QDBusMessage _wait(const QDBusMessage& message);

    QString _service;
    QString _connection_name;
    bool _connected = false;
};

} // namespace tavrin::test
