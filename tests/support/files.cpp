/*
 * Provides file helpers for tests: whole-file read and write, plus wav_tone, which builds a
 * complete 16-bit PCM stereo WAV in memory, header and samples, through little-endian writers.
 */
#include "support/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cmath>
#include <numbers>

namespace tavrin::test {

QByteArray read_file(const QString& path) {
    QFile f(path);
    // An unreadable file and an empty file both give empty bytes.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool write_file(const QString& path, const QByteArray& bytes) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    QFile f(path);
    // A short write counts as failure.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

namespace {

void put_u32(QByteArray& out, quint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void put_u16(QByteArray& out, quint16 v) {
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

} // namespace

QByteArray wav_tone(int milliseconds, double frequency_hz, double amplitude) {
    constexpr quint32 rate = 44100;
    constexpr quint16 channels = 2;
    constexpr quint16 bits = 16;
    // Multiplying in 64 bits keeps rate times milliseconds from overflowing. For 1000 ms this
    // gives 44100 frames and 44100 × 2 × 2 = 176400 data bytes.
    const quint32 frames = quint32(qint64(rate) * milliseconds / 1000);
    const quint32 data_size = frames * channels * (bits / 8);

    QByteArray out;
    out.reserve(int(44 + data_size));
    out.append("RIFF");
    // The RIFF size is the file size minus its first 8 bytes: the 44-byte header less those 8 is
    // the 36 added here.
    put_u32(out, 36 + data_size);
    out.append("WAVEfmt ");
    put_u32(out, 16);
    put_u16(out, 1); // PCM
    put_u16(out, channels);
    put_u32(out, rate);
    put_u32(out, rate * channels * (bits / 8));
    put_u16(out, channels * (bits / 8));
    put_u16(out, bits);
    out.append("data");
    put_u32(out, data_size);
    for (quint32 i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const auto sample =
            qint16(std::lround(amplitude * 32767.0 * std::sin(2.0 * std::numbers::pi * frequency_hz * t)));
        for (int c = 0; c < channels; ++c)
            put_u16(out, quint16(sample));
    }
    return out;
}

} // namespace tavrin::test
