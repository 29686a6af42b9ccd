/*
 * Emulates the Discord end of a Unix IPC socket for tests. DiscordPeer owns a thread on which a
 * PeerCore listens, cuts incoming bytes into frames, records each one into the peer and answers
 * according to the current Behaviour. The frames, behaviour, error counter and connection count
 * are shared by both threads and read or written under _lock. The server and sockets are touched
 * only on the peer thread, reached through blocking queued calls.
 */
#include "support/discord_peer.h"

#include "support/audio_fixture.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <nlohmann/json.hpp>

namespace tavrin::test {

namespace {

// The header is the opcode and then the body length, 4 bytes each, little-endian; opcode 1 with
// body "{}" gives 8 header bytes plus 2 body bytes, 10 in all.
QByteArray frame_bytes(quint32 opcode, const QByteArray& body) {
    QByteArray out(8, '\0');
    qToLittleEndian<quint32>(opcode, out.data());
    qToLittleEndian<quint32>(quint32(body.size()), out.data() + 4);
    return out + body;
}

QByteArray json_frame(const Json& json) {
    return frame_bytes(1, QByteArray::fromStdString(json.dump()));
}

// Lives on the peer thread. Accepted sockets become its children, so findChildren reaches every
// open client and deleting the core deletes them too.
class PeerCore : public QObject {
public:
    explicit PeerCore(DiscordPeer* peer) : _peer(peer) {}

    bool listen(const QString& path) {
        // Removes a leftover socket file at the path so that listen does not fail on it.
        QLocalServer::removeServer(path);
        _server = new QLocalServer(this);
        QObject::connect(_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* socket = _server->nextPendingConnection()) {
                socket->setParent(this);
                _peer->_count_connection();
                // One buffer per socket, kept alive by the readyRead lambda, holds the bytes of a
                // frame that has not fully arrived.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QLocalSocket::readyRead, this,
                                 [this, socket, buffer] { _on_ready(socket, *buffer); });
                QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        return _server->listen(path);
    }

    void close() {
        for (QLocalSocket* socket : findChildren<QLocalSocket*>())
            socket->abort();
        if (_server) _server->close();
        delete _server;
        _server = nullptr;
    }

    void broadcast(const QByteArray& bytes) {
        for (QLocalSocket* socket : findChildren<QLocalSocket*>()) {
            socket->write(bytes);
            socket->flush();
        }
    }

private:
    void _on_ready(QLocalSocket* socket, QByteArray& buffer) {
        buffer.append(socket->readAll());
        // Each pass takes one whole frame off the front; a partial header or body stays buffered
        // for the next readyRead. A header announcing length 20 needs at least 28 buffered bytes.
        while (buffer.size() >= 8) {
            const quint32 opcode = qFromLittleEndian<quint32>(buffer.constData());
            const quint32 length = qFromLittleEndian<quint32>(buffer.constData() + 4);
            if (buffer.size() < 8 + qsizetype(length)) return;
            const QByteArray body = buffer.mid(8, length);
            buffer.remove(0, 8 + qsizetype(length));
            DiscordPeer::Frame frame;
            frame.opcode = opcode;
            // Parses without exceptions; an unparsable body is recorded as null JSON instead of
            // throwing on the peer thread.
            frame.json = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
            if (frame.json.is_discarded()) frame.json = nullptr;
            frame.at_ns = _peer->clock().nsecsElapsed();
            const Json json = frame.json;
            _peer->_record(frame);
            _answer(socket, opcode, json);
        }
    }

    // With split set, the first five bytes go out alone, cutting through the 8-byte header, so the
    // client must reassemble a frame across reads.
    void _send(QLocalSocket* socket, const QByteArray& bytes, bool split) {
        if (split && bytes.size() > 4) {
            socket->write(bytes.left(5));
            socket->flush();
            socket->write(bytes.mid(5));
        } else {
            socket->write(bytes);
        }
        socket->flush();
    }

    // With noise set, four frames come before the real reply: an ACTIVITY_JOIN event, a reply with
    // the same cmd but another nonce, a frame of invalid JSON and a frame with an empty body. The
    // reply itself is then sent split.
    void _reply(QLocalSocket* socket, const Json& reply, const DiscordPeer::Behaviour& b) {
        if (b.noise) {
            _send(socket,
                  json_frame({{"cmd", "DISPATCH"}, {"evt", "ACTIVITY_JOIN"}, {"data", Json::object()}}),
                  false);
            _send(socket,
                  json_frame({{"cmd", reply.value("cmd", "")},
                              {"data", {{"image", "mp:someone-else"}}},
                              {"evt", nullptr},
                              {"nonce", "another-request"}}),
                  false);
            _send(socket, frame_bytes(1, QByteArrayLiteral("{not json")), false);
            _send(socket, frame_bytes(1, QByteArray()), false);
        }
        _send(socket, json_frame(reply), b.noise);
    }

    void _answer(QLocalSocket* socket, quint32 opcode, const Json& json) {
        // Behaviour is copied once per frame, so a later set_behaviour does not change a GET_IMAGE
        // answer that is already delayed.
        const DiscordPeer::Behaviour b = _peer->_behaviour_copy();
        // Opcode 0 is the handshake. Silent sends nothing; Refuse sends an opcode 2 frame with an
        // error and disconnects; otherwise READY goes out with a null nonce, optionally followed
        // by an opcode 3 frame.
        if (opcode == 0) {
            if (b.handshake == DiscordPeer::Behaviour::Handshake::Silent) return;
            if (b.handshake == DiscordPeer::Behaviour::Handshake::Refuse) {
                _send(socket, frame_bytes(2, R"({"code":4000,"message":"Invalid Client ID"})"), false);
                socket->disconnectFromServer();
                return;
            }
            _send(socket,
                  json_frame({{"cmd", "DISPATCH"},
                              {"evt", "READY"},
                              {"data", {{"v", 1}, {"user", {{"id", "1"}, {"username", "peer"}}}}},
                              {"nonce", nullptr}}),
                  false);
            if (b.ping_after_ready) _send(socket, frame_bytes(3, R"({"ping":1})"), false);
            return;
        }
        // Apart from the handshake, only opcode 1 frames with an object body are answered; all
        // others are just recorded.
        if (opcode != 1 || !json.is_object()) return;
        const std::string cmd = json.value("cmd", "");
        const Json nonce = json.value("nonce", Json());
        if (cmd == "SET_ACTIVITY") {
            if (b.close_on_set_activity) {
                socket->abort();
                return;
            }
            if (!b.answer_set_activity) return;
            // A positive count from _take_error means this SET_ACTIVITY uses up one of the
            // configured error replies.
            if (_peer->_take_error() > 0) {
                _reply(socket,
                       {{"cmd", cmd},
                        {"evt", "ERROR"},
                        {"data", {{"code", 5000}, {"message", b.error_message.toStdString()}}},
                        {"nonce", nonce}},
                       b);
                return;
            }
            // A successful reply echoes args.activity as data, or an empty object when the request
            // carries none.
            Json data = Json::object();
            if (const auto args = json.find("args"); args != json.end() && args->contains("activity"))
                data = (*args)["activity"];
            _reply(socket, {{"cmd", cmd}, {"data", data}, {"evt", nullptr}, {"nonce", nonce}}, b);
            return;
        }
        if (cmd == "GET_IMAGE") {
            if (!b.answer_get_image) return;
            const Json args = json.value("args", Json::object());
            const QString url = QString::fromStdString(args.value("url", ""));
            // Without image_for, keys are numbered per core from 1: "mp:external/1", then
            // "mp:external/2". An empty key from image_for gives an ERROR reply.
            const QString key =
                b.image_for ? b.image_for(url) : QStringLiteral("mp:external/%1").arg(++_images);
            Json reply = key.isEmpty() ? Json{{"cmd", cmd},
                                              {"evt", "ERROR"},
                                              {"data", {{"code", 4000}, {"message", "Invalid image URL"}}},
                                              {"nonce", nonce}}
                                       : Json{{"cmd", cmd},
                                              {"data", {{"image", key.toStdString()}}},
                                              {"evt", nullptr},
                                              {"nonce", nonce}};
            // The QPointer lets a delayed reply notice that the socket was deleted meanwhile, and
            // the state check drops replies to clients that have disconnected.
            QPointer<QLocalSocket> guarded(socket);
            const auto send = [this, guarded, reply, b] {
                if (guarded && guarded->state() == QLocalSocket::ConnectedState) _reply(guarded, reply, b);
            };
            // The timer is tied to the core, so it fires on the peer thread and is dropped if the
            // core goes first.
            if (b.get_image_delay_ms > 0)
                QTimer::singleShot(b.get_image_delay_ms, this, send);
            else
                send();
        }
    }

    DiscordPeer* _peer;
    QLocalServer* _server = nullptr;
    int _images = 0;
};

} // namespace

QString DiscordPeer::Frame::cmd() const {
    return json.is_object() ? QString::fromStdString(json.value("cmd", "")) : QString();
}

DiscordPeer::DiscordPeer(QString path, QObject* parent) : QObject(parent), _path(std::move(path)) {
    _clock.start();
}

DiscordPeer::~DiscordPeer() {
    stop();
}

// A second start while running returns true without listening again. The core is made here, moved
// to the new thread, and listen runs there through a blocking call, so its result is known before
// start returns.
bool DiscordPeer::start() {
    if (_thread) return true;
    _thread = new QThread;
    _thread->setObjectName(QStringLiteral("DiscordPeer"));
    auto* core = new PeerCore(this);
    core->moveToThread(_thread);
    _core = core;
    _thread->start();
    bool ok = false;
    QMetaObject::invokeMethod(
        core, [core, this, &ok] { ok = core->listen(_path); }, Qt::BlockingQueuedConnection);
    return ok;
}

void DiscordPeer::stop() {
    if (!_thread) return;
    auto* core = static_cast<PeerCore*>(_core);
    // Closes and deletes the core on its own thread, which also deletes the server and the
    // sockets, before the thread's loop is stopped and joined.
    QMetaObject::invokeMethod(
        core,
        [core] {
            core->close();
            delete core;
        },
        Qt::BlockingQueuedConnection);
    _thread->quit();
    _thread->wait();
    delete _thread;
    _thread = nullptr;
    _core = nullptr;
}

void DiscordPeer::send_raw(const QByteArray& bytes) {
    auto* core = static_cast<PeerCore*>(_core);
    // Before start or after stop there is no core, and the bytes are dropped.
    if (core)
        QMetaObject::invokeMethod(
            core, [core, bytes] { core->broadcast(bytes); }, Qt::BlockingQueuedConnection);
}

void DiscordPeer::set_behaviour(const Behaviour& behaviour) {
    std::lock_guard lock(_lock);
    _behaviour = behaviour;
}

DiscordPeer::Behaviour DiscordPeer::_behaviour_copy() const {
    std::lock_guard lock(_lock);
    return _behaviour;
}

int DiscordPeer::_take_error() {
    std::lock_guard lock(_lock);
    // Returns the count before decrementing it. With set_activity_errors at 2, calls return 2, 1
    // and then 0, so exactly two requests get an ERROR reply.
    if (_behaviour.set_activity_errors <= 0) return 0;
    return _behaviour.set_activity_errors--;
}

void DiscordPeer::_count_connection() {
    std::lock_guard lock(_lock);
    ++_connections;
}

int DiscordPeer::connections() const {
    std::lock_guard lock(_lock);
    return _connections;
}

void DiscordPeer::_record(Frame frame) {
    std::lock_guard lock(_lock);
    _frames.push_back(std::move(frame));
}

std::vector<DiscordPeer::Frame> DiscordPeer::frames() const {
    std::lock_guard lock(_lock);
    return _frames;
}

std::vector<DiscordPeer::Frame> DiscordPeer::commands(const QString& cmd) const {
    std::vector<Frame> out;
    for (const Frame& f : frames())
        if (f.opcode == 1 && f.cmd() == cmd) out.push_back(f);
    return out;
}

bool DiscordPeer::wait_for(const std::function<bool(const std::vector<Frame>&)>& condition,
                           int timeout_ms) const {
    // Each check takes a fresh locked copy of the recorded frames.
    return wait_until([&] { return condition(frames()); }, timeout_ms);
}

} // namespace tavrin::test
