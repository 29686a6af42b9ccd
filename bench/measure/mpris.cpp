// mpris: how soon the desktop hears of a new track. A real player plays generated tracks from a
// reference server on 127.0.0.1 that the command starts itself; Tavrin's MPRIS service runs on
// the session bus, and a D-Bus client on a connection of its own (as a desktop's media widget
// is) listens for PropertiesChanged.
//
//   mpris_signal_ms  from the player's report of a new track to the PropertiesChanged carrying
//                    its metadata, as the client receives it
//
// Needs a session bus (run it through scripts/test.sh, which starts a private one).

#include "measure.h"

#include "core/player/player_controller.h"
#include "integrations/mpris/mpris_service.h"
#include "support/audio_fixture.h"
#include "support/mpris_client.h"

#include <QCoreApplication>
#include <QDBusObjectPath>
#include <QTimer>

#include <iostream>

namespace {

using namespace tavrin;

constexpr int RUNS = 21;
constexpr int TRACK_MS = 5000;

int run(const std::vector<std::string>& args) {
    if (!args.empty()) {
        std::cerr << "usage: tavrin-measure mpris\n";
        return 2;
    }
    int argc = 1;
    char name[] = "tavrin-measure";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    test::ServerProcess server;
    if (!server.start()) {
        std::cerr << "mpris: the server did not start: " << server.error().toStdString() << "\n";
        return 1;
    }
    const test::FixtureAlbum fixture = test::write_fixture_album(server, {TRACK_MS, TRACK_MS, TRACK_MS});

    PlayerController::Options options;
    options.server_url = server.url();
    PlayerController player(options);
    player.setup_connections();
    MprisService::Options mpris_options;
    mpris_options.service_name =
        MprisService::SERVICE_NAME + QStringLiteral(".measure%1").arg(QCoreApplication::applicationPid());
    MprisService mpris(&player, mpris_options);
    QString error;
    if (!mpris.start(&error)) {
        std::cerr << "mpris: the service did not start: " << error.toStdString() << "\n";
        return 1;
    }
    test::MprisClient client(mpris.bus_name());
    if (!client.connected()) {
        std::cerr << "mpris: the client cannot listen on the session bus\n";
        return 1;
    }

    qint64 changed_at = 0;
    QObject::connect(&player, &PlayerController::track_changed, &app,
                     [&] { changed_at = client.clock.nsecsElapsed(); });

    std::vector<double> samples;
    for (int run = 0; run < RUNS; ++run) {
        const int from = int(client.changes.size());
        if (!player.play_album(fixture.album, fixture.artist, run % 3)) {
            std::cerr << "mpris: the track did not start\n";
            return 1;
        }
        const QString id = mpris.track_id();
        const int index = client.wait_for_change(
            QStringLiteral("Metadata"),
            [&](const QVariant& v) {
                return v.toMap().value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path() == id;
            },
            from, 10000);
        if (index < 0) {
            std::cerr << "mpris: no PropertiesChanged for a new track\n";
            return 1;
        }
        samples.push_back(double(client.changes[index].at_ns - changed_at) / 1e6);
        // The track plays a moment before the next change, as a listener's would.
        test::wait_until([] { return false; }, 150);
    }
    measure::print_figure("mpris_signal_ms", samples, "ms");
    return 0;
}

} // namespace

TAVRIN_MEASURE_SUBCOMMAND(
    "mpris", "from a track change to the PropertiesChanged that a D-Bus client receives (mpris_signal_ms)",
    run);
