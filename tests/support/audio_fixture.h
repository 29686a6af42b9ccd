#pragma once

// A small album of short generated tracks served by the real tavrin-server, and the helpers
// that playback tests use on the test command's PulseAudio.

#include "core/library/records.h"
#include "support/server_process.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace tavrin::test {

struct FixtureAlbum {
    ArtistPtr artist;
    AlbumPtr album;
};

// Writes one WAV file per entry of `track_ms` (its length in milliseconds) into the server's
// music folder, each at its own pitch, and a "library.json" with one artist and one album whose
// tracks stream them. `extra_tracks` are appended to the album's tracks as they are (tracks
// without a file behind them, for example).
FixtureAlbum write_fixture_album(const ServerProcess& server, const QList<int>& track_ms,
                                 const Json& extra_tracks = nullptr);

// True when the test command's audio services are expected (TAVRIN_TEST_ENV=1): a missing
// audio server is then a failure rather than a reason to skip.
bool audio_expected();

// In a test function: skips without a reachable PulseAudio, unless the test command promised
// one (audio_expected()), where its absence fails the test.
#define TAVRIN_REQUIRE_AUDIO()                                                                               \
    do {                                                                                                     \
        const bool has_audio_ = !::tavrin::test::pactl({QStringLiteral("info")}).isNull();                   \
        if (!has_audio_ && !::tavrin::test::audio_expected())                                                \
            QSKIP("no PulseAudio server (run through scripts/test.sh)");                                     \
        QVERIFY2(has_audio_, "the test command's PulseAudio is not reachable");                              \
    } while (false)

// Runs `pactl` with the arguments; its standard output, or a null array when it failed.
QByteArray pactl(const QStringList& args);

// Records `milliseconds` of the monitor of `sink`, processing events meanwhile; the root mean
// square of the samples (full scale 1.0), or -1 when nothing could be recorded.
double record_monitor_rms(const QString& sink, int milliseconds);

// Waits, processing events, until `condition` holds or `timeout_ms` passes.
bool wait_until(const std::function<bool()>& condition, int timeout_ms);

} // namespace tavrin::test
