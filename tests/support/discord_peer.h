#pragma once

// A stand-in for the Discord client's Rich Presence IPC, for tests and tavrin-measure: a Unix
// socket at the given path (in a private temporary folder), speaking the published protocol on
// a thread of its own (handshake, frames of little-endian opcode and length with JSON, READY,
// replies to SET_ACTIVITY and GET_IMAGE with the request's nonce, ERROR replies, PING). Its
// behaviour is set per test: refusing or ignoring the handshake, error replies, slow or missing
// answers, closing mid-exchange, and noise between replies (events, replies to other nonces,
// invalid frames, replies split across writes). It records every frame it receives.

#include "core/text/json_text.h"

#include <nlohmann/json.hpp>

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <functional>
#include <mutex>
#include <vector>

class QThread;

namespace tavrin::test {

class DiscordPeer : public QObject {
    Q_OBJECT
public:
    struct Frame {
        quint32 opcode = 0;
        Json json;        // null when the body was no JSON
        qint64 at_ns = 0; // on clock()
        QString cmd() const;
    };
    struct Behaviour {
        enum class Handshake { Ready, Silent, Refuse } handshake = Handshake::Ready;
        int set_activity_errors = 0; // the next N SET_ACTIVITY frames get an ERROR reply
        QString error_message = QStringLiteral("Unknown Error");
        bool answer_set_activity = true;
        bool close_on_set_activity = false;
        int get_image_delay_ms = 0;
        bool answer_get_image = true;
        // The key for a URL; empty: an ERROR reply. Unset: "mp:external/" and a counter.
        std::function<QString(const QString& url)> image_for;
        // Before each reply: an event, a reply to another nonce and a frame of invalid JSON;
        // the reply itself in two writes.
        bool noise = false;
        bool ping_after_ready = false;
    };

    explicit DiscordPeer(QString path, QObject* parent = nullptr);
    ~DiscordPeer() override;

    bool start();
    void stop();
    QString path() const { return _path; }

    void set_behaviour(const Behaviour& behaviour);
    // Sends raw bytes to every connected client.
    void send_raw(const QByteArray& bytes);

    std::vector<Frame> frames() const;
    // Frames whose "cmd" is `cmd` (opcode 1).
    std::vector<Frame> commands(const QString& cmd) const;
    int connections() const;
    const QElapsedTimer& clock() const { return _clock; }

    // Waits, processing events, until the frames satisfy `condition`.
    bool wait_for(const std::function<bool(const std::vector<Frame>&)>& condition,
                  int timeout_ms = 10000) const;

    // Handled on the peer's thread.
    void _record(Frame frame);
    Behaviour _behaviour_copy() const;
    int _take_error();
    void _count_connection();

private:
    QString _path;
    QThread* _thread = nullptr;
    QObject* _core = nullptr;
    QElapsedTimer _clock;
    mutable std::mutex _lock;
    Behaviour _behaviour;
    std::vector<Frame> _frames;
    int _connections = 0;
};

} // namespace tavrin::test
