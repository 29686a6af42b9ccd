#pragma once

// The pictures of the render program. Each function builds what it shows with the interface
// library itself and writes one or more PNG files into the output folder; later pages add
// their own functions to the list in main.cpp.

#include "core/library/records.h"
#include "ui/pages/page_context.h"

#include <QDir>
#include <QPixmap>
#include <QString>

namespace tavrin::render {

struct Context {
    QDir out;
    QPixmap cover;                   // a demo-library cover, or one drawn at run time
    CoverProvider* covers = nullptr; // the pages' covers, from the configured server
    bool ok = true;

    ui::PageContext pages() const { return ui::PageContext{covers, nullptr, nullptr, {}}; }

    // Saves `pixmap` as NAME.png and prints its path; remembers a failure.
    void save(const QString& name, const QPixmap& pixmap);
};

void bar_empty(Context& ctx);
void bar_long_title(Context& ctx);
void bar_liked(Context& ctx);
void bar_server_away(Context& ctx);
void bar_zoomed(Context& ctx);
void bar_repeat_modes(Context& ctx);
void bar_themes_and_accents(Context& ctx);
void shimmer_grid(Context& ctx);
void rounded_covers(Context& ctx);
void blurred_backdrop(Context& ctx);
void browsing_pages(Context& ctx);
void login_screens(Context& ctx);
void splash(Context& ctx);
void update_dialogs(Context& ctx);
void search_page(Context& ctx);
void cover_overlays(Context& ctx);
void download_dialogs(Context& ctx);
void settings_pages(Context& ctx);
void settings_app_passwords(Context& ctx);
void toggle_switch_states(Context& ctx);
void sidebar_panels(Context& ctx);
void window_with_liked_tracks(Context& ctx);
void lyrics_panels(Context& ctx);

// The demo library's manifest (TAVRIN_DEMO_LIBRARY, else build/demo-library/library.json) as
// sorted records; empty when it cannot be read.
ArtistList demo_artists();
// A page at 1100 x 700 on the theme's background, shown and settled for 200 ms, then grabbed.
QPixmap page_shot(QWidget& page);

// A cover made without the demo library: a diagonal gradient with a title.
QPixmap generated_cover(int size);

} // namespace tavrin::render
