#pragma once

// Discord's local IPC framing: a little-endian 32-bit opcode, a little-endian 32-bit length and
// that many bytes of JSON. The reader takes bytes as they arrive, in any split, and refuses a
// length beyond what a presence message can need before reading its body.

#include <QByteArray>

#include <cstdint>

namespace tavrin::discord {

enum class Opcode : std::uint32_t { Handshake = 0, Frame = 1, Close = 2, Ping = 3, Pong = 4 };

inline constexpr std::uint32_t MAX_FRAME_BYTES = 1024 * 1024;
inline constexpr int FRAME_HEADER_BYTES = 8;

QByteArray encode_frame(Opcode opcode, const QByteArray& body);

struct Frame {
    std::uint32_t opcode = 0;
    QByteArray body;
};

class FrameReader {
public:
    enum class Result { NeedMore, Ready, Invalid };

    void append(const QByteArray& bytes) { _buffer.append(bytes); }
    // The next whole frame. Invalid (for good: the stream has lost its framing) for a length
    // over MAX_FRAME_BYTES or an opcode Discord does not use.
    Result next(Frame* frame);
    void reset() { _buffer.clear(); }

private:
    QByteArray _buffer;
};

} // namespace tavrin::discord
