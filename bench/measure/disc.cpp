// disc: what the turning now-playing disc costs the interface thread. A 1280 x 800 main window
// (offscreen, no server: the library from nowhere) opens the disc overlay on a 1000 x 1000
// cover, playing, and the event loop runs for a while of turning:
//
//   disc_cpu_percent  the interface thread's CPU time over the wall time, in percent of a core
//   disc_frame_ms     the median interval between two paints of the disc
//
//   tavrin-measure disc [--seconds S] [--runs N]     (defaults 10 and 3)

#include "measure.h"

#include "ui/main_window/music_app.h"
#include "ui/overlays/now_playing_disc_overlay.h"
#include "ui/overlays/spinning_disc.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void run_loop_ms(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Notes the time of every paint of the watched widget.
class PaintClock : public QObject {
public:
    std::vector<clock_type::time_point> paints;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) paints.push_back(clock_type::now());
        return QObject::eventFilter(watched, event);
    }
};

QImage test_cover() {
    QImage image(1000, 1000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 1000, 1000);
    gradient.setColorAt(0, QColor(0xE0, 0x6C, 0x3A));
    gradient.setColorAt(1, QColor(0x2A, 0x3D, 0x8F));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    painter.setFont(QFont(QStringLiteral("Sans"), 80, QFont::Bold));
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Tavrin"));
    return image;
}

int disc(const std::vector<std::string>& args) {
    int seconds = 10, runs = 3;
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--seconds") seconds = std::max(1, std::stoi(args[i + 1]));
        if (args[i] == "--runs") runs = std::max(1, std::stoi(args[i + 1]));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "tavrin-measure";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    QTemporaryDir folder;
    const QString cover = folder.filePath(QStringLiteral("cover.png"));
    if (!folder.isValid() || !test_cover().save(cover, "PNG")) {
        std::fputs("disc: cannot write the cover\n", stderr);
        return 1;
    }
    tavrin::AppConfig config;
    config.server_url = QStringLiteral("http://127.0.0.1:9");
    config.settings_file = folder.filePath(QStringLiteral("app_settings.json"));
    config.library_cache_file = folder.filePath(QStringLiteral("library_cache.json"));
    tavrin::ui::MusicApp window(config);
    window.resize(1280, 800);
    window.show();
    run_loop_ms(1000); // the start-up load fails at once without a server; let it settle

    auto* overlay = window.disc_overlay();
    QEventLoop loaded_loop;
    QObject::connect(overlay->loader(), &tavrin::OriginalCoverLoader::loaded, &loaded_loop,
                     &QEventLoop::quit);
    QTimer::singleShot(10000, &loaded_loop, &QEventLoop::quit);
    overlay->show_for(cover, true);
    loaded_loop.exec();
    if (!overlay->disc()->has_image() || !overlay->disc()->spinning()) {
        std::fputs("disc: the disc did not start turning\n", stderr);
        return 1;
    }
    PaintClock paints;
    overlay->disc()->installEventFilter(&paints);
    run_loop_ms(500);

    std::vector<double> cpu, frames;
    for (int run = 0; run < runs; ++run) {
        paints.paints.clear();
        const double cpu_start = thread_cpu_seconds();
        const auto wall_start = clock_type::now();
        run_loop_ms(seconds * 1000);
        const double wall = std::chrono::duration<double>(clock_type::now() - wall_start).count();
        cpu.push_back(100.0 * (thread_cpu_seconds() - cpu_start) / wall);
        std::vector<double> intervals;
        for (size_t i = 1; i < paints.paints.size(); ++i)
            intervals.push_back(
                std::chrono::duration<double, std::milli>(paints.paints[i] - paints.paints[i - 1]).count());
        if (!intervals.empty()) frames.push_back(tavrin::measure::median(intervals));
    }
    overlay->hide_viewer();
    window.close();
    tavrin::measure::print_figure("disc_cpu_percent", cpu, "%");
    tavrin::measure::print_figure("disc_frame_ms", frames, "ms");
    return 0;
}

} // namespace

TAVRIN_MEASURE_SUBCOMMAND("disc",
                          "the turning now-playing disc: interface-thread CPU share and frame interval "
                          "(1280x800, offscreen) [--seconds S] [--runs N]",
                          disc);
