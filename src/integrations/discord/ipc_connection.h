#pragma once

// One connection to the local Discord client over its Rich Presence IPC: a Unix socket
// "discord-ipc-N" in the runtime and temporary folders (and the sub-folders of Discord's Flatpak
// and Snap packages), or the named pipe "\\?\pipe\discord-ipc-N" on Windows, N from 0 to 9.
//
// Blocking, for the presence thread only: every wait is bounded by a deadline and sliced, so an
// abort flag set from another thread ends it within a slice. PING is answered with PONG, CLOSE
// ends the connection, and a stream that loses its framing is dropped.

#include "integrations/discord/ipc_frames.h"

#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QLocalSocket;

namespace tavrin::discord {

// The places a Discord client listens, in the order they are tried. `env` reads an environment
// variable (empty when unset).
QStringList ipc_candidate_paths(const std::function<QString(const char*)>& env);
QStringList ipc_candidate_paths();

class IpcConnection {
public:
    // `abort` (may be null) ends any wait at once when set.
    explicit IpcConnection(const std::atomic<bool>* abort = nullptr);
    ~IpcConnection();
    IpcConnection(const IpcConnection&) = delete;
    IpcConnection& operator=(const IpcConnection&) = delete;

    // Tries each path that exists (or, for a pipe name, each one) until a Discord client
    // accepts the handshake for `client_id`. False with the reason in `error`.
    bool open(const QStringList& paths, const QString& client_id, int handshake_ms, QString* error);
    bool is_open() const;
    void close();

    bool send(Opcode opcode, const QByteArray& body);
    // The next message frame (opcode 1) before the deadline; nothing on a time-out, an abort or
    // a lost connection (is_open() then tells which).
    std::optional<Frame> read(QDeadlineTimer deadline, bool interruptible = true);
    // While idle: takes what arrived, answers PINGs, notices a closed connection. Messages that
    // nobody waits for (late replies, events) are dropped. False when the connection is gone.
    bool poll();

    // Why the connection ended (empty while open).
    QString error() const { return _error; }

private:
    bool _handshake(const QString& client_id, int handshake_ms, QString* error);
    // Takes the frames already buffered: a message frame goes to `message`, control frames are
    // handled. False when the connection ended on the way.
    bool _drain(std::optional<Frame>* message);
    void _fail(const QString& why);

    const std::atomic<bool>* _abort;
    std::unique_ptr<QLocalSocket> _socket;
    FrameReader _reader;
    QString _error;
};

} // namespace tavrin::discord
