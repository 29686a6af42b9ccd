/*
 * Packs and unpacks Discord IPC frames: encode_frame puts the 8-byte header in front of the body,
 * and FrameReader::next takes whole frames off the front of its buffer, leaving a partial frame
 * there for later appends.
 */
#include "integrations/discord/ipc_frames.h"

#include <QtEndian>

namespace tavrin::discord {

QByteArray encode_frame(Opcode opcode, const QByteArray& body) {
    QByteArray frame(FRAME_HEADER_BYTES, '\0');
    qToLittleEndian<quint32>(quint32(opcode), frame.data());
    qToLittleEndian<quint32>(quint32(body.size()), frame.data() + 4);
    frame.append(body);
    return frame;
}

FrameReader::Result FrameReader::next(Frame* frame) {
    if (_buffer.size() < FRAME_HEADER_BYTES) return Result::NeedMore;
    const auto opcode = qFromLittleEndian<quint32>(_buffer.constData());
    const auto length = qFromLittleEndian<quint32>(_buffer.constData() + 4);
    // Judged from the header alone, so a bad length is refused without waiting for its body;
    // nothing is removed, so later calls stay Invalid until reset().
    if (opcode > quint32(Opcode::Pong) || length > MAX_FRAME_BYTES) return Result::Invalid;
    if (_buffer.size() - FRAME_HEADER_BYTES < qsizetype(length)) return Result::NeedMore;
    frame->opcode = opcode;
    frame->body = _buffer.mid(FRAME_HEADER_BYTES, qsizetype(length));
    _buffer.remove(0, FRAME_HEADER_BYTES + qsizetype(length));
    return Result::Ready;
}

} // namespace tavrin::discord
