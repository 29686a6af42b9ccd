#pragma once

// Small file helpers shared by the tests.

#include <QByteArray>
#include <QString>

namespace tavrin::test {

// The whole file, or empty bytes when it cannot be read.
QByteArray read_file(const QString& path);

// Writes the bytes as the whole file, creating missing parent folders. False on any failure.
bool write_file(const QString& path, const QByteArray& bytes);

// A 16-bit PCM stereo WAV file of a sine tone at 44.1 kHz: `milliseconds` long, at
// `frequency_hz`, at half of full scale (0 for silence).
QByteArray wav_tone(int milliseconds, double frequency_hz = 440.0, double amplitude = 0.5);

} // namespace tavrin::test
