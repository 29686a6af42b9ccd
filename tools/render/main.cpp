// tavrin-render OUT_DIR [--cover IMAGE]
//
// Draws the interface's widgets offscreen into PNG files in OUT_DIR. The cover pictures use
// IMAGE (a demo-library cover) when given and readable, else a cover drawn at run time.

#include "pictures.h"

#include "app/config.h"
#include "ui/qt_translations.h"
#include "ui/styles/styles.h"
#include "workers/cover_provider.h"

#include <QApplication>
#include <QImageReader>

#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    tavrin::ui::install_qt_translations(&app);

    const QStringList args = QApplication::arguments().mid(1);
    if (args.isEmpty() || args.first().startsWith(u'-')) {
        std::fputs("usage: tavrin-render OUT_DIR [--cover IMAGE]\n", stderr);
        return 2;
    }
    tavrin::render::Context ctx;
    tavrin::CoverProvider covers(tavrin::CoverProvider::Options(tavrin::config::SERVER_URL()));
    ctx.covers = &covers;
    ctx.out = QDir(args.first());
    if (!ctx.out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "tavrin-render: cannot create %s\n", qPrintable(args.first()));
        return 1;
    }
    const qsizetype cover_arg = args.indexOf(QStringLiteral("--cover"));
    if (cover_arg > 0 && cover_arg + 1 < args.size()) {
        ctx.cover = QPixmap::fromImage(QImageReader(args[cover_arg + 1]).read());
        if (ctx.cover.isNull())
            std::fprintf(stderr, "tavrin-render: cannot read %s, drawing a cover\n",
                         qPrintable(args[cover_arg + 1]));
    }
    if (ctx.cover.isNull()) ctx.cover = tavrin::render::generated_cover(600);

    using namespace tavrin::render;
    const std::vector<void (*)(Context&)> pictures = {
        bar_empty,
        bar_long_title,
        bar_liked,
        bar_server_away,
        bar_zoomed,
        bar_repeat_modes,
        bar_themes_and_accents,
        shimmer_grid,
        rounded_covers,
        blurred_backdrop,
        browsing_pages,
        search_page,
        login_screens,
        splash,
        update_dialogs,
        settings_pages,
        settings_app_passwords,
        toggle_switch_states,
        cover_overlays,
        sidebar_panels,
        window_with_liked_tracks,
        download_dialogs,
        lyrics_panels,
    };
    for (const auto& picture : pictures) {
        // Every picture starts from the dark theme and the default accent.
        tavrin::ui::set_theme(QStringLiteral("dark"));
        tavrin::ui::set_accent_color(tavrin::ui::DEFAULT_ACCENT);
        tavrin::ui::apply_palette(app);
        picture(ctx);
    }
    return ctx.ok ? 0 : 1;
}
