#include "integrations/discord/ipc_connection.h"

#include <QFileInfo>
#include <QLocalSocket>

#include <nlohmann/json.hpp>

#include <algorithm>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace tavrin::discord {

namespace {

constexpr int MAX_INSTANCES = 10;
constexpr int CONNECT_MS = 500;
constexpr int WRITE_MS = 1000;
// How often a long wait looks at the abort flag.
constexpr int SLICE_MS = 25;

QString message_of(const QByteArray& body) {
    const auto json = nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (json.is_object()) {
        const auto message = json.find("message");
        if (message != json.end() && message->is_string())
            return QString::fromStdString(message->get<std::string>());
    }
    return QString::fromUtf8(body.left(200));
}

} // namespace

QStringList ipc_candidate_paths(const std::function<QString(const char*)>& env) {
    QStringList paths;
#ifdef Q_OS_WIN
    Q_UNUSED(env);
    for (int n = 0; n < MAX_INSTANCES; ++n)
        paths << QStringLiteral("\\\\?\\pipe\\discord-ipc-%1").arg(n);
#else
    QStringList bases;
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
        const QString value = env(name);
        if (!value.isEmpty()) bases << value;
    }
    bases << QStringLiteral("/tmp");
    bases.removeDuplicates();
    // Discord's Flatpak and Snap packages keep their socket in a folder of their own.
    static const QStringList sub_folders{
        QString(),
        QStringLiteral("app/com.discordapp.Discord"),
        QStringLiteral("app/com.discordapp.DiscordCanary"),
        QStringLiteral("app/com.discordapp.DiscordPTB"),
        QStringLiteral(".flatpak/com.discordapp.Discord/xdg-run"),
        QStringLiteral("snap.discord"),
        QStringLiteral("snap.discord-canary"),
    };
    for (QString base : bases) {
        while (base.size() > 1 && base.endsWith(u'/'))
            base.chop(1);
        for (const QString& sub : sub_folders) {
            const QString folder = sub.isEmpty() ? base : base + u'/' + sub;
            for (int n = 0; n < MAX_INSTANCES; ++n)
                paths << folder + QStringLiteral("/discord-ipc-%1").arg(n);
        }
    }
#endif
    return paths;
}

QStringList ipc_candidate_paths() {
    return ipc_candidate_paths([](const char* name) { return qEnvironmentVariable(name); });
}

IpcConnection::IpcConnection(const std::atomic<bool>* abort) : _abort(abort) {}

IpcConnection::~IpcConnection() {
    close();
}

bool IpcConnection::is_open() const {
    return _socket && _socket->state() == QLocalSocket::ConnectedState && _error.isEmpty();
}

void IpcConnection::close() {
    if (_socket) {
        _socket->abort();
        _socket.reset();
    }
    _reader.reset();
}

void IpcConnection::_fail(const QString& why) {
    if (_error.isEmpty()) _error = why;
    close();
}

bool IpcConnection::open(const QStringList& paths, const QString& client_id, int handshake_ms,
                         QString* error) {
    close();
    QString last = QStringLiteral("Discord is not running (no IPC socket found)");
    for (const QString& path : paths) {
        if (_abort && _abort->load()) break;
        if (!path.startsWith(QStringLiteral("\\\\"))) {
            const QFileInfo file(path);
            if (!file.exists()) continue;
#ifndef Q_OS_WIN
            // In a shared folder such as /tmp anyone can leave a socket of that name: only the
            // user's own Discord hears what they listen to.
            if (file.ownerId() != uint(::getuid())) {
                last = QStringLiteral("%1: belongs to another user").arg(path);
                continue;
            }
#endif
        }
        _error.clear();
        _socket = std::make_unique<QLocalSocket>();
        _socket->connectToServer(path);
        if (!_socket->waitForConnected(CONNECT_MS)) {
            last = QStringLiteral("%1: %2").arg(path, _socket->errorString());
            close();
            continue;
        }
        QString why;
        if (_handshake(client_id, handshake_ms, &why)) {
            _error.clear();
            return true;
        }
        last = QStringLiteral("%1: %2").arg(path, why);
        close();
    }
    if (error) *error = last;
    _error = last;
    return false;
}

bool IpcConnection::_handshake(const QString& client_id, int handshake_ms, QString* error) {
    nlohmann::json hello = {{"v", 1}, {"client_id", client_id.toStdString()}};
    if (!send(Opcode::Handshake, QByteArray::fromStdString(hello.dump()))) {
        *error = _error;
        return false;
    }
    const QDeadlineTimer deadline(handshake_ms);
    while (true) {
        const auto frame = read(deadline);
        if (!frame) {
            *error = !_error.isEmpty() ? _error : QStringLiteral("no answer to the handshake");
            return false;
        }
        const auto json = nlohmann::json::parse(frame->body.constData(),
                                                frame->body.constData() + frame->body.size(), nullptr, false);
        if (!json.is_object()) continue;
        const auto evt = json.find("evt");
        if (evt == json.end() || !evt->is_string()) continue;
        if (*evt == "READY") return true;
        if (*evt == "ERROR") {
            *error = QStringLiteral("handshake refused: ") + message_of(frame->body);
            return false;
        }
    }
}

bool IpcConnection::send(Opcode opcode, const QByteArray& body) {
    if (!is_open()) return false;
    _socket->write(encode_frame(opcode, body));
    _socket->flush();
    while (_socket->bytesToWrite() > 0) {
        if (!_socket->waitForBytesWritten(WRITE_MS)) {
            _fail(QStringLiteral("write failed: ") + _socket->errorString());
            return false;
        }
    }
    if (_socket->state() != QLocalSocket::ConnectedState) {
        _fail(QStringLiteral("connection lost"));
        return false;
    }
    return true;
}

bool IpcConnection::_drain(std::optional<Frame>* message) {
    if (!_socket) return false;
    if (_socket->bytesAvailable() > 0) _reader.append(_socket->readAll());
    Frame frame;
    while (true) {
        const auto result = _reader.next(&frame);
        if (result == FrameReader::Result::NeedMore) return true;
        if (result == FrameReader::Result::Invalid) {
            _fail(QStringLiteral("invalid frame from Discord"));
            return false;
        }
        switch (Opcode(frame.opcode)) {
        case Opcode::Ping:
            if (!send(Opcode::Pong, frame.body)) return false;
            break;
        case Opcode::Close:
            _fail(QStringLiteral("closed by Discord: ") + message_of(frame.body));
            return false;
        case Opcode::Frame:
            if (message) {
                *message = std::move(frame);
                return true;
            }
            break; // nobody waits for it
        default:
            break;
        }
    }
}

std::optional<Frame> IpcConnection::read(QDeadlineTimer deadline, bool interruptible) {
    while (true) {
        std::optional<Frame> message;
        if (!_drain(&message)) return std::nullopt;
        if (message) return message;
        if (!is_open()) {
            _fail(QStringLiteral("connection lost"));
            return std::nullopt;
        }
        if (deadline.hasExpired() || (interruptible && _abort && _abort->load())) return std::nullopt;
        const int slice = int(std::min<qint64>(deadline.remainingTime(), SLICE_MS));
        if (!_socket->waitForReadyRead(std::max(slice, 0)) &&
            _socket->state() != QLocalSocket::ConnectedState && _socket->bytesAvailable() == 0) {
            _fail(QStringLiteral("connection lost"));
            return std::nullopt;
        }
    }
}

bool IpcConnection::poll() {
    if (!is_open()) return false;
    _socket->waitForReadyRead(0);
    if (!_drain(nullptr)) return false;
    if (_socket->state() != QLocalSocket::ConnectedState) {
        _fail(QStringLiteral("connection lost"));
        return false;
    }
    return true;
}

} // namespace tavrin::discord
