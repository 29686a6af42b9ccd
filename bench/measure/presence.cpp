// presence: the Discord presence of a real window, against a stand-in for the Discord client
// (tests/support/discord_peer) in a private runtime folder and a reference server on 127.0.0.1
// that the command starts itself, serving a small generated album.
//
//   presence_update_ms    from the player's report of a new track to the SET_ACTIVITY frame
//                         that the stand-in receives (the window waits 180 ms first, so that a
//                         burst of changes sends one activity)
//   presence_ui_stall_ms  the interface thread's longest pause while the track changes 20 times
//                         in quick succession and the stand-in answers each GET_IMAGE after
//                         1 s, apart from the play calls themselves
//   presence_refresh_call_ms  one refresh on the interface thread (reading the player, handing
//                         the state to the presence thread) while that thread waits on Discord
//   presence_ui_stall_off_ms  the same quick changes with the presence switched off: the pauses
//                         the window and the media backend have anyway
//
// Needs the test command's PulseAudio (run it through scripts/test.sh).

#include "measure.h"

#include "core/player/player_controller.h"
#include "integrations/discord/discord_rpc.h"
#include "integrations/discord/presence_controller.h"
#include "support/audio_fixture.h"
#include "support/discord_peer.h"
#include "support/window_config.h"
#include "ui/main_window/music_app.h"
#include "ui/pages/settings_page.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <iostream>

namespace {

using namespace tavrin;

constexpr int UPDATE_RUNS = 15;
constexpr int STALL_RUNS = 3;
constexpr int QUICK_CHANGES = 20;
constexpr int QUICK_CHANGE_GAP_MS = 250;
constexpr int TRACK_MS = 20000;

// Runs the event loop for a while (without the test helpers' short sleeps, which would show as
// pauses of their own).
void run_loop_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

int activities(const test::DiscordPeer& peer) {
    int n = 0;
    for (const auto& f : peer.commands(QStringLiteral("SET_ACTIVITY")))
        if (f.json["args"].contains("activity")) ++n;
    return n;
}

int run(const std::vector<std::string>& args) {
    if (!args.empty()) {
        std::cerr << "usage: tavrin-measure presence\n";
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "tavrin-measure";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    test::ServerProcess server;
    if (!server.start()) {
        std::cerr << "presence: the server did not start: " << server.error().toStdString() << "\n";
        return 1;
    }
    const test::FixtureAlbum fixture = test::write_fixture_album(server, {TRACK_MS, TRACK_MS, TRACK_MS});
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    picture.save(QDir(server.music_dir()).filePath(QStringLiteral("cover.png")));

    QTemporaryDir data, runtime;
    const QString socket = runtime.filePath(QStringLiteral("discord-ipc-0"));
    test::DiscordPeer peer(socket);
    if (!peer.start()) {
        std::cerr << "presence: the stand-in for Discord did not start\n";
        return 1;
    }
    AppConfig config = test::window_config(data.filePath(QStringLiteral("settings.json")),
                                           data.filePath(QStringLiteral("cache.json")), server.url());
    config.discord_client_id = QStringLiteral("1234567890");
    config.discord_ipc_paths = {socket};
    ui::MusicApp window(config);
    window.show();
    emit window.settings_page()->discord_rpc_toggled(true);
    if (!test::wait_until([&] { return window.presence()->rpc() != nullptr; }, 10000)) {
        std::cerr << "presence: the window did not connect to the stand-in\n";
        return 1;
    }

    qint64 changed_at = 0;
    QObject::connect(window.player, &PlayerController::track_changed, &app,
                     [&] { changed_at = peer.clock().nsecsElapsed(); });
    int cover_generation = 0;
    const auto play = [&](int index) {
        // A cover not seen before, so that each change asks Discord for its image.
        fixture.album->cover = QStringLiteral("/cover/cover.png?v=%1").arg(++cover_generation);
        return window.player->play_album(fixture.album, fixture.artist, index);
    };

    std::vector<double> updates;
    for (int run = 0; run < UPDATE_RUNS; ++run) {
        const int before = activities(peer);
        if (!play(run % 3)) {
            std::cerr << "presence: the track did not start\n";
            return 1;
        }
        if (!peer.wait_for([&](const auto&) { return activities(peer) > before; }, 10000)) {
            std::cerr << "presence: no SET_ACTIVITY for a new track\n";
            return 1;
        }
        // The frame of this change (a play-state change a moment later may send another).
        qint64 at = 0;
        int seen = 0;
        for (const auto& f : peer.commands(QStringLiteral("SET_ACTIVITY")))
            if (f.json["args"].contains("activity") && ++seen == before + 1) at = f.at_ns;
        updates.push_back(double(at - changed_at) / 1e6);
        run_loop_for(400);
    }
    measure::print_figure("presence_update_ms", updates, "ms");

    test::DiscordPeer::Behaviour slow;
    slow.get_image_delay_ms = 1000;
    peer.set_behaviour(slow);
    // The longest pause of the interface thread while the track changes quickly; the play call
    // itself is left out.
    const auto longest_pause = [&] {
        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.nsecsElapsed();
        double worst = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, &app, [&] {
            const qint64 now = clock.nsecsElapsed();
            worst = std::max(worst, double(now - last) / 1e6);
            last = now;
        });
        ticker.start(1);
        for (int change = 0; change < QUICK_CHANGES; ++change) {
            play(change % 3);
            last = clock.nsecsElapsed();
            run_loop_for(QUICK_CHANGE_GAP_MS);
        }
        // The last refresh and its exchanges, still under watch.
        run_loop_for(1500);
        ticker.stop();
        // The ticker's own period is no pause.
        return std::max(0.0, worst - 1.0);
    };
    std::vector<double> stalls, refreshes;
    for (int run = 0; run < STALL_RUNS; ++run)
        stalls.push_back(longest_pause());
    // The presence's own share of the interface thread: one refresh, from reading the player to
    // the state handed to the presence thread, while that thread waits on Discord.
    for (int change = 0; change < QUICK_CHANGES; ++change) {
        play(change % 3);
        run_loop_for(50);
        QElapsedTimer clock;
        clock.start();
        window.presence()->refresh();
        refreshes.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    measure::print_figure("presence_ui_stall_ms", stalls, "ms");
    measure::print_figure("presence_refresh_call_ms", refreshes, "ms");
    // The same quick changes with the presence switched off: the pauses the window has anyway.
    emit window.settings_page()->discord_rpc_toggled(false);
    std::vector<double> baseline;
    for (int run = 0; run < STALL_RUNS; ++run)
        baseline.push_back(longest_pause());
    measure::print_figure("presence_ui_stall_off_ms", baseline, "ms");
    window.close();
    return 0;
}

} // namespace

TAVRIN_MEASURE_SUBCOMMAND(
    "presence",
    "from a track change to the SET_ACTIVITY frame sent (presence_update_ms), and the "
    "interface thread's longest pause during quick track changes (presence_ui_stall_ms)",
    run);
