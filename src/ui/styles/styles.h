#pragma once

// The live colour table every widget reads when it builds its style sheet, the two themes that
// fill its neutral colours, the accent with its derived hover shade, the application palette
// and the style sheets several widgets share. Interface thread only.

#include <QFont>
#include <QString>

#include <map>
#include <utility>
#include <vector>

class QApplication;
class QScrollArea;
class QWidget;

namespace tavrin::ui {

// Key -> "#RRGGBB". Changed in place by set_theme and set_accent_color; readers look values up
// each time they build a style sheet, so they always see the current colours.
using ColorTable = std::map<QString, QString>;
ColorTable& COLORS();

// The colour of a key as text ("#RRGGBB"); empty text for an unknown key.
QString color(const QString& key);

// "dark" and "light": the eight neutral keys of each theme.
const std::map<QString, ColorTable>& THEMES();

inline const QString DEFAULT_ACCENT = QStringLiteral("#1DB954");

struct AccentPreset {
    QString title;
    QString color;
};
// The ten accents offered on the settings page, in their order.
const std::vector<AccentPreset>& ACCENT_COLOR_PRESETS();

// "#RRGGBB" in upper case for "#rgb", "rrggbb" and the like; the default accent for anything
// that is not a colour.
QString _normalize_hex(const QString& value);

// Makes the normalised value the accent and derives its hover shade; returns the accent.
QString set_accent_color(const QString& value);
QString get_accent();

// "light" or "dark" (any other name); fills the neutral keys and returns the name applied.
QString set_theme(const QString& name);
QString get_theme();

// The application palette built from the current table.
void apply_palette(QApplication& app);

// A frameless, vertically scrolling area with the shared scroll bar, as the pages use.
QScrollArea* make_page_scroll_area(QWidget* parent);

QString get_scrollbar_style();
QString get_album_widget_style();

// The interface font: "Segoe UI" where it exists, else a font with Cyrillic and the bar's
// glyphs (arrows, hearts, triangles).
QFont ui_font(double point_size, bool bold = false);

} // namespace tavrin::ui
