// tavrin_bench_images: the cover path of the interface.
//
//   decode_cut_round/1000   one 1000 x 1000 cover (JPEG, as covers usually are) decoded, cut
//                           to a 150-pixel album card and rounded: the loader's work per
//                           image, on its own thread
//   cache_memory_hit/50     a cover found in the memory level of a full (50-image) cache
//   cache_disk_hit/150      a 150-pixel cover read back from its PNG file (memory always missed)
//
//   build/bench/tavrin_bench_images --benchmark_repetitions=5 --benchmark_report_aggregates_only

#include "images/cover_cache.h"
#include "ui/images/image_utils.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace {

using namespace tavrin;
using namespace tavrin::ui;

// A picture with gradients and fine noise, so it compresses like a photograph, not a flat fill.
QImage cover_picture(int side) {
    QImage image(side, side, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, side, side);
    gradient.setColorAt(0, QColor(0x22, 0xD3, 0xEE));
    gradient.setColorAt(1, QColor(0xF4, 0x72, 0xB6));
    painter.fillRect(image.rect(), gradient);
    painter.end();
    QRandomGenerator random(7);
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const int n = int(random.bounded(24)) - 12;
            const QRgb p = line[x];
            line[x] = qRgb(qBound(0, qRed(p) + n, 255), qBound(0, qGreen(p) + n, 255),
                           qBound(0, qBlue(p) + n, 255));
        }
    }
    return image;
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return bytes;
}

void decode_cut_round(benchmark::State& state) {
    const QByteArray jpeg = encoded(cover_picture(int(state.range(0))), "JPEG");
    for (auto _ : state) {
        const QImage image = QImage::fromData(jpeg);
        const QImage card = round_corners(cut_to_square(image, 150), 14);
        benchmark::DoNotOptimize(card.constBits());
    }
}
BENCHMARK(decode_cut_round)->Arg(1000)->Unit(benchmark::kMillisecond);

void cache_memory_hit(benchmark::State& state) {
    CoverCache cache({QString(), int(state.range(0)), 0, 0});
    const QPixmap card = QPixmap::fromImage(round_corners(cut_to_square(cover_picture(300), 150), 14));
    for (int i = 0; i < state.range(0); ++i)
        cache.set(cache_key(QStringLiteral("/cover/%1.jpg").arg(i), 150, 14), card);
    const QString key = cache_key(QStringLiteral("/cover/7.jpg"), 150, 14);
    for (auto _ : state)
        benchmark::DoNotOptimize(cache.get(key));
}
BENCHMARK(cache_memory_hit)->Arg(50)->Unit(benchmark::kMicrosecond);

void cache_disk_hit(benchmark::State& state) {
    QTemporaryDir dir;
    const int side = int(state.range(0));
    // More keys than the memory level holds, read in turn: every get goes to disk.
    constexpr int KEYS = 24;
    CoverCache cache({dir.path(), 10, qint64(1) << 30, 2000});
    const QPixmap card = QPixmap::fromImage(round_corners(cut_to_square(cover_picture(side * 2), side), 14));
    QStringList keys;
    for (int i = 0; i < KEYS; ++i) {
        keys << cache_key(QStringLiteral("/cover/%1.jpg").arg(i), side, 14);
        cache.set(keys.last(), card);
    }
    cache.clear();
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(cache.get(keys[i++ % KEYS]));
}
BENCHMARK(cache_disk_hit)->Arg(150)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv); // pixmaps need the GUI application
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
