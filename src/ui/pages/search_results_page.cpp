/*
 * Builds the search results list: incoming hits are sorted into capped artist, album and track
 * sections, each under a heading, with one SearchResultRow per hit inserted into a vertical layout
 * that always ends in a stretch. A row's size and spacing come from shape_of for its kind. Its
 * colours and radii come from one style sheet on the list content, matched through object names
 * and the "kind" property. _clear empties the list, cancels the page's cover requests and bumps
 * _build, so covers arriving for an earlier build are ignored. Track rows keep their track's
 * identity keys so refresh_playing can mark the playing one.
 */
#include "ui/pages/search_results_page.h"

#include "core/library/library_manager.h"
#include "core/text/display_text.h"
#include "ui/pages/page_text.h"
#include "ui/styles/styles.h"
#include "ui/styles/theme.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/loading_spinner.h"
#include "workers/cover_provider.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tavrin::ui {

namespace {

// What differs between the three kinds of row.
struct RowShape {
    QMargins margins;
    int spacing;
    int cover_size;
    int cover_radius;
    int text_spacing;
};

// Any kind other than "artist" or "album", "track" and unknown kinds alike, gets the track shape.
// The artist radius of 24 on a 48 px cover is half the side, so artist covers are drawn round.
// Artist rows get text spacing 0 because they hold only a title.
RowShape shape_of(const QString& type) {
    if (type == QLatin1String("artist")) return {{8, 8, 8, 8}, 14, 48, 24, 0};
    if (type == QLatin1String("album")) return {{8, 6, 8, 6}, 14, 48, 6, 2};
    return {{8, 5, 8, 5}, 12, 40, 4, 1};
}

// A one-colour text style from the theme palette, used for labels outside the list style and for a
// marked title.
QString colour_style(const QString& key) {
    return QStringLiteral("color: %1; background: transparent;").arg(color(key));
}

// One style sheet for every row and heading of the list, set once on the list: a style sheet
// of each row's own would be parsed again for every row of every search.
QString list_style() {
    // The arguments fill %1 to %7 in order: hover background, cover background, then the track,
    // artist and album radii, then the primary and secondary text colours. The radii are read from
    // shape_of so the style sheet and the row sizes cannot drift apart. The kind selectors
    // override the generic srCover radius.
    return QStringLiteral("QWidget#srRow { background: transparent; border-radius: 8px; }"
                          "QWidget#srRow:hover { background: %1; }"
                          "QLabel#srCover { background: %2; border-radius: %3px; }"
                          "QLabel#srCover[kind=\"artist\"] { border-radius: %4px; }"
                          "QLabel#srCover[kind=\"album\"] { border-radius: %5px; }"
                          "QLabel#srTitle { color: %6; background: transparent; }"
                          "QLabel#srSubtitle, QLabel#srHeader { color: %7; background: transparent; }")
        .arg(color(QStringLiteral("SURFACE_LIGHT")), color(QStringLiteral("COVER_BG")))
        .arg(shape_of(QStringLiteral("track")).cover_radius)
        .arg(shape_of(QStringLiteral("artist")).cover_radius)
        .arg(shape_of(QStringLiteral("album")).cover_radius)
        .arg(color(QStringLiteral("TEXT_PRIMARY")), color(QStringLiteral("TEXT_SECONDARY")));
}

// A text of a row: ending in "…" rather than widening the page when it is very long.
QLabel* row_text(const QString& text, double pt, bool bold, const QString& name, QWidget* parent) {
    auto* label = new ElidedLabel(text, parent);
    label->setObjectName(name);
    label->setFont(ui_font(pt, bold));
    // An Ignored horizontal policy lets the layout give the label less than its text width, so
    // ElidedLabel elides instead of widening the row.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

} // namespace

SearchResultRow::SearchResultRow(SearchResult result, QWidget* parent)
    : QWidget(parent), _result(std::move(result)) {
    // Styled by the list's style sheet through the object names.
    setObjectName(QStringLiteral("srRow"));
    setCursor(Qt::PointingHandCursor);
    // A plain QWidget paints no style-sheet background without WA_StyledBackground. WA_Hover is
    // needed for the srRow:hover rule to take effect.
    setAttribute(Qt::WA_StyledBackground);
    setAttribute(Qt::WA_Hover);

    const RowShape shape = shape_of(_result.type);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(shape.margins);
    layout->setSpacing(shape.spacing);
    cover_label = new QLabel(this);
    cover_label->setObjectName(QStringLiteral("srCover"));
    // The property is set before the label is ever shown, so the [kind="..."] selectors of the
    // list style match on its first polish.
    cover_label->setProperty("kind", _result.type);
    cover_label->setFixedSize(shape.cover_size, shape.cover_size);
    cover_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(cover_label);

    const QString title = QStringLiteral("srTitle"), secondary = QStringLiteral("srSubtitle");
    // Artist rows stop here with only the title. subtitle_label stays null on them, so any code
    // that touches it must check the kind first.
    if (_result.type == QLatin1String("artist")) {
        title_label = row_text(clean_artist_name(_result.artist_name), 11, true, title, this);
        layout->addWidget(title_label, 1);
        return;
    }
    QString subtitle = _result.artists_display();
    if (_result.type == QLatin1String("album")) {
        title_label = row_text(clean_title(_result.album_title.value_or(QString())), 10, false, title, this);
    } else {
        title_label = row_text(clean_title(_result.track_title.value_or(QString())), 10, false, title, this);
        // Track rows append the album only when it is present and non-empty; for example, artists
        // "A, B" and album "X" give "A, B • X".
        if (!_result.album_title.value_or(QString()).isEmpty())
            subtitle += QStringLiteral(" • ") + clean_title(*_result.album_title);
    }
    subtitle_label = row_text(subtitle, 9, false, secondary, this);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(shape.text_spacing);
    texts->addWidget(title_label);
    texts->addWidget(subtitle_label);
    layout->addLayout(texts, 1);
}

int SearchResultRow::cover_size(const QString& type) {
    return shape_of(type).cover_size;
}

int SearchResultRow::cover_radius(const QString& type) {
    return shape_of(type).cover_radius;
}

void SearchResultRow::set_marked(bool marked) {
    // Unmarking an unmarked row does nothing. Marking always resets the style, which is what lets
    // apply_accent pick up a new accent colour.
    if (!marked && !_marked) return;
    _marked = marked;
    // A mark takes the accent of the moment; without one the list's colour applies again.
    title_label->setStyleSheet(marked ? colour_style(QStringLiteral("PRIMARY")) : QString());
}

void SearchResultRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit pressed(_result);
}

SearchPage::SearchPage(PageContext context, QWidget* parent) : QWidget(parent), _context(std::move(context)) {
    follow_accent(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 0);
    layout->setSpacing(12);

    title_label = new QLabel(QStringLiteral("Результаты поиска"), this);
    title_label->setFont(ui_font(16, true));
    title_label->setStyleSheet(colour_style(QStringLiteral("TEXT_PRIMARY")));
    layout->addWidget(title_label);

    auto* status = new QHBoxLayout;
    status->setSpacing(8);
    spinner = new LoadingSpinner(this);
    status->addWidget(spinner);
    count_label = new QLabel(this);
    count_label->setFont(ui_font(9));
    count_label->setStyleSheet(colour_style(QStringLiteral("TEXT_SECONDARY")));
    status->addWidget(count_label);
    status->addStretch(1);
    layout->addLayout(status);

    scroll = make_page_scroll_area(this);
    auto* content = new QWidget(scroll);
    content->setAttribute(Qt::WA_StyledBackground);
    content->setStyleSheet(QStringLiteral("QWidget#srList { background: transparent; }") + list_style());
    content->setObjectName(QStringLiteral("srList"));
    _list_layout = new QVBoxLayout(content);
    _list_layout->setContentsMargins(0, 0, 0, 0);
    _list_layout->setSpacing(4);
    // The stretch stays last so the rows pack at the top; headers and rows are inserted at count()
    // - 1, just before it.
    _list_layout->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
}

// The provider cancels the requests of a widget that is destroyed.
SearchPage::~SearchPage() = default;

void SearchPage::set_loading(bool loading) {
    _loading = loading;
    if (loading) {
        spinner->start();
        count_label->setText(QStringLiteral("Поиск…"));
    } else {
        spinner->stop();
    }
}

void SearchPage::_clear() {
    // Pending covers are cancelled and _build is bumped before the rows go. A callback still in
    // flight then sees a different build and leaves its label alone.
    _context.covers->cancel(this);
    _track_rows.clear();
    ++_build;
    // Everything but the trailing stretch.
    while (_list_layout->count() > 1) {
        QLayoutItem* item = _list_layout->takeAt(0);
        if (QWidget* widget = item->widget()) {
            // Hiding first makes the widget vanish at once instead of lingering until deleteLater
            // runs in the event loop.
            widget->hide();
            widget->deleteLater();
        }
        // This deletes only the layout item wrapper; the widget itself goes through deleteLater
        // above.
        delete item;
    }
    _rows.clear();
    _headers.clear();
    scroll->verticalScrollBar()->setValue(0);
}

void SearchPage::update_results(const std::vector<SearchResult>& results) {
    set_loading(false);
    // The section vectors below point into _results, so it must not change until the rows have
    // been built.
    _results = results;
    _clear();
    if (_results.empty()) {
        count_label->setText(QStringLiteral("Ничего не найдено"));
        return;
    }
    std::vector<const SearchResult*> artists, albums, tracks;
    auto take = [](std::vector<const SearchResult*>& section, int limit, const SearchResult& hit) {
        if (int(section.size()) < limit) section.push_back(&hit);
    };
    // Sections keep the first hits of each kind in input order, up to 3, 5 and 10. Later hits and
    // hits of any other kind are dropped.
    for (const SearchResult& r : _results) {
        if (r.type == QLatin1String("artist"))
            take(artists, MAX_ARTISTS, r);
        else if (r.type == QLatin1String("album"))
            take(albums, MAX_ALBUMS, r);
        else if (r.type == QLatin1String("track"))
            take(tracks, MAX_TRACKS, r);
    }
    // The count is what is shown, not what arrived: 4 artists, 2 albums and 12 tracks give 3 + 2 +
    // 10 = 15.
    const std::size_t total = artists.size() + albums.size() + tracks.size();
    count_label->setText(QStringLiteral("Найдено: %1").arg(total));
    const std::pair<QString, const std::vector<const SearchResult*>*> sections[] = {
        {QStringLiteral("Исполнители"), &artists},
        {QStringLiteral("Альбомы"), &albums},
        {QStringLiteral("Треки"), &tracks},
    };
    // Sections always come out as artists, albums, tracks, whatever the input order, and an empty
    // section gets no heading.
    for (const auto& [name, hits] : sections) {
        if (hits->empty()) continue;
        _add_header(name);
        for (const SearchResult* hit : *hits)
            _add_row(*hit);
    }
}

void SearchPage::show_error() {
    set_loading(false);
    _results.clear();
    _clear();
    count_label->setText(QStringLiteral("Не удалось выполнить поиск"));
}

void SearchPage::_add_header(const QString& text) {
    // Created without a parent; insertWidget reparents it to the list content, where the srHeader
    // rule styles it.
    auto* header = new QLabel(text);
    header->setObjectName(QStringLiteral("srHeader"));
    header->setContentsMargins(8, 12, 8, 4);
    header->setFont(ui_font(9, true));
    _list_layout->insertWidget(_list_layout->count() - 1, header);
    _headers.push_back(header);
}

void SearchPage::_add_row(const SearchResult& result) {
    auto* row = new SearchResultRow(result);
    connect(row, &SearchResultRow::pressed, this, &SearchPage::result_selected);
    _list_layout->insertWidget(_list_layout->count() - 1, row);
    _rows.push_back(row);
    // Only track rows join _track_rows. A hit without a track object gets its keys from an empty
    // object, and no url is used here.
    if (result.type == QLatin1String("track"))
        _track_rows.emplace_back(row, result.track_obj
                                          ? _track_like_keys(*result.track_obj, {}, _context.server_url())
                                          : _track_like_keys(Json::object(), {}, _context.server_url()));
    _load_cover(row);
}

void SearchPage::_load_cover(SearchResultRow* row) {
    const QString cover = row->result().cover_url;
    // With no cover URL the label keeps only the srCover background.
    if (cover.isEmpty()) return;
    const QString url = _context.covers->cover_url(cover);
    const int size = row->cover_size(), radius = row->cover_radius();
    // A cache hit is set at once, with no request and no build check.
    if (auto cached = _context.covers->peek(url, size, radius)) {
        row->cover_label->setPixmap(*cached);
        return;
    }
    QPointer<QLabel> label = row->cover_label;
    const quint64 build = _build;
    // The page is registered as the request's owner, so _clear and destruction both cancel it. The
    // QPointer guards against a row deleted by a rebuild, and the build check guards against a row
    // of an earlier build.
    _context.covers->request(this, {url}, size, radius,
                             [this, label, build](const QString&, const QPixmap& picture) {
                                 if (label && build == _build) label->setPixmap(picture);
                             });
}

void SearchPage::apply_accent() {
    // Re-marking each marked row rebuilds its title style with the PRIMARY colour now in effect.
    for (SearchResultRow* row : _rows)
        if (row && row->marked()) row->set_marked(true);
    spinner->update();
}

void SearchPage::refresh_playing(const QString& url, const TrackPtr& track) {
    const QSet<QString> playing = track ? _track_like_keys(*track, url, _context.server_url())
                                        : _track_like_keys(Json::object(), url, _context.server_url());
    for (const auto& [row, keys] : _track_rows)
        row->set_marked(!playing.isEmpty() && playing.intersects(keys));
}

} // namespace tavrin::ui
