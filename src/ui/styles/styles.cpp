/*
 * Keeps one process-wide colour table with the current theme and accent, and builds the palette,
 * shared style sheets and font from it. The table starts from the dark theme plus the default
 * accent and a fixed hover shade; set_theme overwrites the neutral keys from THEMES and
 * set_accent_color rewrites PRIMARY and PRIMARY_HOVER, so each touches only its own keys. color,
 * apply_palette and the style-sheet builders look keys up at each call, so their results follow
 * the latest change, while sheets and palettes already applied keep the colours they were built
 * with.
 */
#include "ui/styles/styles.h"

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QScrollArea>

#include <algorithm>

namespace tavrin::ui {

namespace {

const QString DARK = QStringLiteral("dark");
const QString LIGHT = QStringLiteral("light");

struct LookState {
    ColorTable colors;
    QString theme = DARK;
    QString accent = DEFAULT_ACCENT;
};

LookState& look() {
    // Built once, on the first call: the dark theme's keys plus PRIMARY and PRIMARY_HOVER, which
    // no theme contains.
    static LookState state = [] {
        LookState s;
        s.colors = THEMES().at(DARK);
        s.colors[QStringLiteral("PRIMARY")] = DEFAULT_ACCENT;
        s.colors[QStringLiteral("PRIMARY_HOVER")] = QStringLiteral("#1ED760");
        return s;
    }();
    return state;
}

bool is_hex_digit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

} // namespace

ColorTable& COLORS() {
    return look().colors;
}

QString color(const QString& key) {
    const auto& table = COLORS();
    const auto it = table.find(key);
    // An unknown key yields empty text without inserting anything into the table, as operator[]
    // would.
    return it == table.end() ? QString() : it->second;
}

const std::map<QString, ColorTable>& THEMES() {
    // Both themes define the same eight keys, so a theme switch replaces every neutral key and
    // leaves the accent keys alone.
    static const std::map<QString, ColorTable> themes = {
        {DARK,
         {{"BACKGROUND", "#121212"},
          {"SURFACE", "#1E1E1E"},
          {"SURFACE_LIGHT", "#2A2A2A"},
          {"SURFACE_HOVER", "#2E2E2E"},
          {"TEXT_PRIMARY", "#FFFFFF"},
          {"TEXT_SECONDARY", "#B3B3B3"},
          {"BORDER", "#404040"},
          {"COVER_BG", "#282828"}}},
        {LIGHT,
         {{"BACKGROUND", "#F5F5F5"},
          {"SURFACE", "#FFFFFF"},
          {"SURFACE_LIGHT", "#EDEDED"},
          {"SURFACE_HOVER", "#E4E4E4"},
          {"TEXT_PRIMARY", "#1A1A1A"},
          {"TEXT_SECONDARY", "#6B6B6B"},
          {"BORDER", "#D9D9D9"},
          {"COVER_BG", "#E4E4E4"}}},
    };
    return themes;
}

const std::vector<AccentPreset>& ACCENT_COLOR_PRESETS() {
    static const std::vector<AccentPreset> presets = {
        {QStringLiteral("Зелёные"), QStringLiteral("#1DB954")},
        {QStringLiteral("Мятные"), QStringLiteral("#2DD4BF")},
        {QStringLiteral("Бирюзовые"), QStringLiteral("#22D3EE")},
        {QStringLiteral("Голубые"), QStringLiteral("#3B82F6")},
        {QStringLiteral("Синие"), QStringLiteral("#6366F1")},
        {QStringLiteral("Фиолетовые"), QStringLiteral("#A855F7")},
        {QStringLiteral("Розовые"), QStringLiteral("#F472B6")},
        {QStringLiteral("Красные"), QStringLiteral("#F87171")},
        {QStringLiteral("Оранжевые"), QStringLiteral("#FB923C")},
        {QStringLiteral("Жёлтые"), QStringLiteral("#FDE047")},
    };
    return presets;
}

QString _normalize_hex(const QString& value) {
    QString hex = value.trimmed();
    // Any number of leading '#' is dropped, so '##abc' is accepted as well.
    while (hex.startsWith(u'#'))
        hex.remove(0, 1);
    // Three digits are each doubled: ' #a1f ' is trimmed, loses its '#', becomes 'aa11ff' and is
    // returned as '#AA11FF'.
    if (hex.size() == 3) {
        QString doubled;
        for (QChar c : hex)
            doubled.append(c).append(c);
        hex = doubled;
    }
    // Any other length or a non-hex character gives the default accent, so the result is always
    // '#' and six upper-case hex digits.
    if (hex.size() != 6 || !std::all_of(hex.begin(), hex.end(), is_hex_digit)) return DEFAULT_ACCENT;
    return u'#' + hex.toUpper();
}

QString set_accent_color(const QString& value) {
    LookState& state = look();
    state.accent = _normalize_hex(value);
    state.colors[QStringLiteral("PRIMARY")] = state.accent;

    // Hover: a little less saturated and a little lighter, same hue (none for a grey).
    const QColor accent(state.accent);
    float h = 0, s = 0, v = 0, a = 0;
    accent.getHsvF(&h, &s, &v, &a);
    // Saturation drops by 0.05 and value rises by 0.08, each kept within 0–1; an accent at s 0.80,
    // v 0.70 gets a hover of s 0.75, v 0.78.
    const QColor hover = QColor::fromHsvF(h, std::max(0.0f, s - 0.05f), std::min(1.0f, v + 0.08f), a);
    // Stored in the table's upper-case '#RRGGBB' form; an invalid result leaves the previous hover
    // shade in place.
    if (hover.isValid()) state.colors[QStringLiteral("PRIMARY_HOVER")] = hover.name(QColor::HexRgb).toUpper();
    return state.accent;
}

QString get_accent() {
    return look().accent;
}

QString set_theme(const QString& name) {
    LookState& state = look();
    // Any name other than light selects dark, so the neutral keys are always filled from one of
    // the two themes.
    state.theme = name == LIGHT ? LIGHT : DARK;
    for (const auto& [key, value] : THEMES().at(state.theme))
        state.colors[key] = value;
    return state.theme;
}

QString get_theme() {
    return look().theme;
}

void apply_palette(QApplication& app) {
    const auto c = [](const char* key) { return QColor(color(QString::fromLatin1(key))); };
    QPalette p;
    p.setColor(QPalette::Window, c("BACKGROUND"));
    p.setColor(QPalette::WindowText, c("TEXT_PRIMARY"));
    p.setColor(QPalette::Base, c("SURFACE"));
    p.setColor(QPalette::AlternateBase, c("SURFACE"));
    p.setColor(QPalette::ToolTipBase, c("SURFACE_LIGHT"));
    p.setColor(QPalette::ToolTipText, c("TEXT_PRIMARY"));
    p.setColor(QPalette::Text, c("TEXT_PRIMARY"));
    p.setColor(QPalette::Button, c("SURFACE"));
    p.setColor(QPalette::ButtonText, c("TEXT_PRIMARY"));
    p.setColor(QPalette::Highlight, c("PRIMARY"));
    // Highlighted text is fixed black, whatever the theme or accent.
    p.setColor(QPalette::HighlightedText, QColor(0, 0, 0));
    app.setPalette(p);
}

QScrollArea* make_page_scroll_area(QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content follows the viewport's width, and with the horizontal bar off only vertical
    // scrolling remains.
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(get_scrollbar_style());
    return scroll;
}

QString get_scrollbar_style() {
    // %1 and %2 are filled from the table at call time, so a widget must fetch the sheet again to
    // show a later theme or accent.
    return QStringLiteral(
               "QScrollBar:vertical { background: transparent; width: 8px; margin: 0px; border-radius: 4px; }"
               "QScrollBar:horizontal { background: transparent; height: 8px; border-radius: 4px; }"
               "QScrollBar::handle:vertical { background: %1; border-radius: 4px; min-height: 24px; }"
               "QScrollBar::handle:horizontal { background: %1; border-radius: 4px; min-width: 24px; }"
               "QScrollBar::handle:vertical:hover, QScrollBar::handle:horizontal:hover { background: %2; }"
               "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
               "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0px; }"
               "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
        .arg(color("SURFACE_LIGHT"), color("BORDER"));
}

QString get_album_widget_style() {
    // Applies to widgets named albumCard; the hover fill is SURFACE_LIGHT, read at call time like
    // the base fill.
    return QStringLiteral("#albumCard { background-color: %1; border-radius: 14px; }"
                          "#albumCard:hover { background-color: %2; }")
        .arg(color("SURFACE"), color("SURFACE_LIGHT"));
}

QFont ui_font(double point_size, bool bold) {
    QFont font;
    // The families are tried in order and the first one installed is used.
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans")});
    font.setPointSizeF(point_size);
    font.setBold(bold);
    return font;
}

} // namespace tavrin::ui
