/*
 * Shows one album: a header with cover, title, artist name buttons, track count and play, download
 * and add-to-playlist buttons, over a LazyList of track rows with optional disc headers.
 * load_album resets the page, fills the header and builds per-item and per-track tables that the
 * list's builder reads. Rows exist only while the list keeps them built, and _on_item_released
 * forgets them, so like, playing and length updates are kept in the tables and applied again
 * whenever a row is built. Tracks without a length are probed by one TrackDurationWorker, whose
 * results reach the live rows and the shared records; like and playing state are matched by sets
 * of identity keys rather than by position.
 */
#include "ui/pages/album_page.h"

#include "core/library/library_manager.h"
#include "core/player/track_duration_worker.h"
#include "core/settings/settings_store.h"
#include "core/text/display_text.h"
#include "core/text/json_text.h"
#include "core/text/unicode_text.h"
#include "ui/dialogs/start_folder.h"
#include "ui/images/image_utils.h"
#include "ui/pages/page_text.h"
#include "ui/pages/track_row.h"
#include "ui/styles/styles.h"
#include "ui/styles/theme.h"
#include "ui/widgets/lazy_list.h"
#include "ui/widgets/library_text.h"
#include "workers/cover_provider.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <map>
#include <memory>

namespace tavrin::ui {

namespace {

QLabel* secondary_label(const QString& text, double pt, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(ui_font(pt));
    label->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(color(QStringLiteral("TEXT_SECONDARY"))));
    return label;
}

// Buttons made here never take the keyboard focus.
QPushButton* flat_button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The disc title for a track: the disc's own title, else "Диск N" (or "Диск" without a number).
QString disc_title(const std::vector<std::pair<Json, QString>>& titles, const Json& number) {
    // The first disc with the same number and a non-empty title wins; disc 2 without a title gives
    // "Диск 2", and a number with no text gives just "Диск".
    for (const auto& [n, title] : titles)
        if (n == number && !title.isEmpty()) return title;
    const QString text = json_text(number);
    return text.isEmpty() ? QStringLiteral("Диск") : QStringLiteral("Диск %1").arg(text);
}

// This machine's folder, never sent with the account's settings.
const char* const LAST_DOWNLOAD_FOLDER_KEY = "last_download_folder";

} // namespace

// _choose_folder is a callable member; _on_download asks it for a folder, and an empty answer
// cancels the download.
AlbumPage::AlbumPage(PageContext context, QWidget* parent) : QWidget(parent), _context(std::move(context)) {
    follow_accent(this);
    _choose_folder = [this](QWidget* parent) {
        return QFileDialog::getExistingDirectory(parent, QStringLiteral("Выберите папку для скачивания"),
                                                 download_start_folder());
    };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 0);
    layout->setSpacing(0);
    layout->addWidget(_build_header());
    layout->addSpacing(12);
    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(
        QStringLiteral("background: %1; border: none;").arg(color(QStringLiteral("BORDER"))));
    layout->addWidget(divider);
    layout->addWidget(_build_column_titles());

    scroll = make_page_scroll_area(this);
    _list = new LazyList(scroll);
    _list->setStyleSheet(QStringLiteral("background: transparent;"));
    _list->set_margins(4, 16);
    _list->set_spacing(2);
    // When the list releases an item, the row pointer for its track is dropped so nothing touches
    // a deleted row.
    connect(_list, &LazyList::item_released, this, [this](int item, QWidget*) { _on_item_released(item); });
    scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);
}

// Disconnects and stops the duration worker, so no result arrives at a page being destroyed.
AlbumPage::~AlbumPage() {
    _stop_duration_loader();
}

QWidget* AlbumPage::_build_header() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(24);

    cover_label = new QLabel(header);
    cover_label->setFixedSize(180, 180);
    cover_label->setAlignment(Qt::AlignCenter);
    cover_label->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 14px;").arg(color(QStringLiteral("SURFACE_LIGHT"))));
    // Presses on the cover are handled in eventFilter.
    cover_label->installEventFilter(this);
    row->addWidget(cover_label, 0, Qt::AlignVCenter);

    auto* info = new QVBoxLayout;
    info->setSpacing(6);
    type_label = secondary_label(QStringLiteral("Альбом"), 9, header);
    info->addWidget(type_label);
    name_label = new QLabel(header);
    name_label->setWordWrap(true);
    name_label->setTextFormat(Qt::PlainText);
    name_label->setFont(ui_font(20, true));
    name_label->setStyleSheet(QStringLiteral("color: %1;").arg(color(QStringLiteral("TEXT_PRIMARY"))));
    info->addWidget(name_label);

    auto* artist_line = new QHBoxLayout;
    artist_line->setSpacing(8);
    artist_names = new QWidget(header);
    auto* names_layout = new QHBoxLayout(artist_names);
    names_layout->setContentsMargins(0, 0, 0, 0);
    names_layout->setSpacing(0);
    artist_line->addWidget(artist_names);
    _like_btn = flat_button({}, header);
    _like_btn->setFixedSize(30, 30);
    _like_btn->setFlat(true);
    _like_btn->setToolTip(QStringLiteral("Сохранить альбом"));
    connect(_like_btn, &QPushButton::clicked, this, &AlbumPage::album_like_clicked);
    artist_line->addWidget(_like_btn);
    artist_line->addStretch(1);
    info->addLayout(artist_line);

    count_label = secondary_label({}, 9, header);
    info->addWidget(count_label);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 8, 0, 0);
    buttons->setSpacing(8);
    play_btn = flat_button(QStringLiteral("▶  Слушать"), header);
    play_btn->setFixedHeight(36);
    // Starts from track 0 with the album and artist current at the time of the click.
    connect(play_btn, &QPushButton::clicked, this, [this] { emit track_play_requested(0, _album, _artist); });
    download_btn = flat_button(QStringLiteral("↓ Скачать альбом"), header);
    download_btn->setFixedHeight(36);
    download_btn->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; border: 1px solid %1;"
                       " border-radius: 18px; color: %2; font-size: 10pt;"
                       " padding: 0 16px; }"
                       "QPushButton:hover { border-color: %2; }")
            .arg(color(QStringLiteral("BORDER")), color(QStringLiteral("TEXT_PRIMARY"))));
    // -1 means the whole album, both here and for the add-to-playlist button.
    connect(download_btn, &QPushButton::clicked, this, [this] { _on_download(-1); });
    add_to_playlist_btn = flat_button(QStringLiteral("+ В плейлист"), header);
    add_to_playlist_btn->setFixedHeight(36);
    add_to_playlist_btn->setToolTip(QStringLiteral("Добавить альбом в плейлист"));
    add_to_playlist_btn->setStyleSheet(download_btn->styleSheet());
    connect(add_to_playlist_btn, &QPushButton::clicked, this, [this] { _add_to_playlist(-1); });
    buttons->addWidget(play_btn);
    buttons->addWidget(download_btn);
    buttons->addWidget(add_to_playlist_btn);
    buttons->addStretch(1);
    info->addLayout(buttons);
    info->addStretch(1);
    row->addLayout(info, 1);

    // Needs play_btn and _like_btn to exist already; no rows exist yet, so only the two buttons
    // are styled.
    apply_accent();
    return header;
}

QWidget* AlbumPage::_build_column_titles() {
    auto* titles = new QWidget(this);
    auto* row = new QHBoxLayout(titles);
    row->setContentsMargins(8, 6, 8, 2);
    row->setSpacing(8);
    auto* number = secondary_label(QStringLiteral("#"), 9, titles);
    number->setFixedWidth(24);
    number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(number);
    row->addWidget(secondary_label(QStringLiteral("Название"), 9, titles), 1);
    row->addSpacing(28);
    auto* time = secondary_label(QStringLiteral("Время"), 9, titles);
    time->setFixedWidth(40);
    time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(time);
    return titles;
}

// Null arguments become empty records. The previous album's duration probe is stopped before
// anything changes, and its queue is rebuilt by _build_rows.
void AlbumPage::load_album(const AlbumPtr& album, const ArtistPtr& artist, const QString& playing_url,
                           const QStringList& display_artist_names, const TrackPtr& playing_track) {
    _album = album ? album : std::make_shared<AlbumRecord>();
    _artist = artist ? artist : std::make_shared<ArtistRecord>();
    _stop_duration_loader();

    // The liked-tracks album hides the type label and the artist names, and its cover opens
    // nothing; eventFilter checks the same condition.
    const bool liked = is_liked_album(*_album);
    name_label->setText(clean_title(_album->title));
    type_label->setVisible(!liked);
    if (liked)
        _set_artist_names({});
    else if (!display_artist_names.isEmpty())
        _set_artist_names(display_artist_names);
    else
        _set_artist_names({clean_artist_name(_artist->artist)});
    cover_label->setCursor(liked ? Qt::ArrowCursor : Qt::PointingHandCursor);
    cover_label->setToolTip(liked ? QString() : QStringLiteral("Открыть обложку"));
    count_label->setText(count_text_exact(qsizetype(_album->tracks.size()), QStringLiteral("трек"),
                                          QStringLiteral("трека"), QStringLiteral("треков")));

    // Cancels every cover request of this page, the row covers of the previous album included,
    // before the new header cover is asked for.
    _context.covers->cancel(this);
    _set_header_cover(_album->cover);

    _clear_list();
    _build_rows(liked);
    if (!_probe_queue.empty()) _start_duration_loader();
    if (!playing_url.isEmpty() || playing_track) mark_playing_url(playing_url, playing_track);
}

// Deletes the previous name widgets, then adds one button per name with a ", " label between them;
// each button emits its own name. An empty list hides the whole line.
void AlbumPage::_set_artist_names(const QStringList& names) {
    auto* layout = artist_names->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QString secondary = color(QStringLiteral("TEXT_SECONDARY"));
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i > 0) layout->addWidget(secondary_label(QStringLiteral(", "), 10, artist_names));
        auto* button = flat_button(button_text(names[i]), artist_names);
        button->setFlat(true);
        button->setFont(ui_font(10));
        button->setStyleSheet(
            QStringLiteral("QPushButton { background: transparent; border: none; padding: 0;"
                           " text-align: left; color: %1; }"
                           "QPushButton:hover { color: %2; text-decoration: underline; }")
                .arg(secondary, color(QStringLiteral("TEXT_PRIMARY"))));
        connect(button, &QPushButton::clicked, this,
                [this, name = names[i]] { emit artist_name_clicked(name); });
        layout->addWidget(button);
    }
    artist_names->setVisible(!names.isEmpty());
}

// An absolute path to an existing file is read straight from disk, and a file that cannot be read
// leaves the label empty; any other path goes through the provider's cache, then a request.
void AlbumPage::_set_header_cover(const QString& cover) {
    cover_label->clear();
    if (cover.isEmpty()) return;
    if (QFileInfo(cover).isAbsolute() && QFileInfo::exists(cover)) {
        const QPixmap picture = QPixmap::fromImage(QImageReader(cover).read());
        if (!picture.isNull()) cover_label->setPixmap(make_rounded_pixmap(picture, 180, 14));
        return;
    }
    const QString url = _context.covers->cover_url(cover);
    if (auto cached = _context.covers->peek(url, 180, 14)) {
        cover_label->setPixmap(*cached);
        return;
    }
    _context.covers->request(this, {url}, 180, 14, [this](const QString&, const QPixmap& picture) {
        cover_label->setPixmap(picture);
    });
}

// The tables are all indexed by list item or by track, so they are cleared together with the list.
void AlbumPage::_clear_list() {
    _list->clear();
    _item_track.clear();
    _header_titles.clear();
    _track_item.clear();
    _rows.clear();
    _numbers.clear();
    _track_keys.clear();
    _track_liked.clear();
    _playing_keys.clear();
    _probe_queue.clear();
    scroll->verticalScrollBar()->setValue(0);
}

// Disc headers appear only when the album has more than one disc; the header sample is built only
// when the first header is needed and is deleted again by its unique_ptr.
void AlbumPage::_build_rows(bool liked_album) {
    _liked_album = liked_album;
    const bool with_discs = _album->discs && _album->discs->size() > 1;
    std::vector<std::pair<Json, QString>> titles;
    if (with_discs)
        for (const DiscRecord& disc : *_album->discs)
            titles.emplace_back(disc.number, disc.title.value_or(QString()));

    // Rows of one kind share a height: one row of each kind, built and measured, gives it.
    TrackRow row_sample(0, std::make_shared<TrackRecord>());
    row_sample.show_cover(liked_album);
    const int row_height = row_sample.sizeHint().height();
    int header_height = 0;

    const auto& tracks = _album->tracks;
    const size_t count = tracks.size();
    // Per-track tables are sized to the track count up front; _item_track and _header_titles grow
    // by one entry per list item, with an empty title for each track.
    _rows.assign(count, nullptr);
    _track_item.assign(count, -1);
    _numbers.assign(count, std::nullopt);
    _track_liked.assign(count, 0);
    _track_keys.reserve(count);
    std::vector<int> heights;
    heights.reserve(count + (with_discs ? _album->discs->size() : 0));
    std::optional<Json> previous_disc;
    for (size_t i = 0; i < count; ++i) {
        static const TrackRecord no_track;
        const TrackRecord& track = tracks[i] ? *tracks[i] : no_track;
        // A header goes in whenever the disc number differs from the previous track's; discs 1, 1,
        // 2 give _item_track [-1, 0, 1, -1, 2] and _track_item [1, 2, 4], and a disc number that
        // returns later gets a header again.
        if (with_discs && (!previous_disc || *previous_disc != track.disc_number)) {
            if (header_height == 0) {
                const std::unique_ptr<QWidget> sample(_build_disc_header(QStringLiteral("Диск"), nullptr));
                header_height = sample->sizeHint().height();
            }
            _item_track.push_back(-1);
            _header_titles.push_back(disc_title(titles, track.disc_number));
            heights.push_back(header_height);
        }
        previous_disc = track.disc_number;

        // Numbers within the disc are kept only for multi-disc albums, taken as an integer or
        // parsed from text; anything else leaves the entry empty.
        if (with_discs && track.disc_track_number.is_number_integer())
            _numbers[i] = track.disc_track_number.get<int>();
        else if (with_discs)
            if (const QString text = json_text(track.disc_track_number); !text.isEmpty()) {
                bool ok = false;
                const int n = text.toInt(&ok);
                if (ok) _numbers[i] = n;
            }
        _track_keys.push_back(_track_like_keys(track, {}, _context.server_url()));
        _track_item[i] = int(_item_track.size());
        _item_track.push_back(int(i));
        _header_titles.emplace_back();
        heights.push_back(row_height);
        // Only tracks with a URL and a length of 0 are queued for probing, in track order.
        if (track.duration == 0 && !track.url.isEmpty())
            _probe_queue.emplace_back(int(i), _context.media_url(track.url));
    }
    _list->reset(std::move(heights), [this](int item, QWidget* parent) { return _build_item(item, parent); });
}

// A negative entry marks a disc header; any other is the track's index.
QWidget* AlbumPage::_build_item(int item, QWidget* parent) {
    const int index = _item_track[size_t(item)];
    return index < 0 ? _build_disc_header(_header_titles[size_t(item)], parent) : _build_row(index, parent);
}

QWidget* AlbumPage::_build_disc_header(const QString& title, QWidget* parent) const {
    auto* header = new QWidget(parent);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(8, 14, 8, 6);
    row->setSpacing(8);
    auto* glyph = secondary_label(QStringLiteral("◎"), 10, header);
    glyph->setStyleSheet(glyph->styleSheet() + QStringLiteral("font-size: 13px;"));
    auto* text = secondary_label(title, 10, header);
    QFont f = text->font();
    f.setWeight(QFont::DemiBold);
    text->setFont(f);
    row->addWidget(glyph);
    row->addWidget(text);
    row->addStretch(1);
    return header;
}

// A null track is shown as a fresh empty record; in the liked album a copy with the artist name
// cleared is shown, while the like signal still carries the original record.
TrackRow* AlbumPage::_build_row(int index, QWidget* parent) {
    const TrackPtr& track =
        _album->tracks[size_t(index)] ? _album->tracks[size_t(index)] : std::make_shared<TrackRecord>();
    // Built from the record as it is now, so a length probed since the load shows.
    TrackPtr shown = track;
    if (_liked_album && !track->artist_name.isEmpty()) {
        shown = std::make_shared<TrackRecord>(*track);
        shown->artist_name.clear();
    }
    auto* row = new TrackRow(index, shown, parent, _numbers[size_t(index)], _track_keys[size_t(index)]);
    connect(row, &TrackRow::play_requested, this,
            [this, album = _album, artist = _artist](int i) { emit track_play_requested(i, album, artist); });
    connect(row, &TrackRow::download_requested, this, &AlbumPage::_on_download);
    connect(row, &TrackRow::add_to_playlist_requested, this, &AlbumPage::_add_to_playlist);
    connect(row, &TrackRow::like_clicked, this, [this, track](int) { emit track_like_clicked(track); });
    // The row is registered, and the like and playing states kept in the tables are replayed onto
    // it, since they may have changed while it was not built.
    _rows[size_t(index)] = row;
    if (_track_liked[size_t(index)]) row->set_liked(true);
    if (!_playing_keys.isEmpty() && row->track_identity_keys().intersects(_playing_keys))
        row->set_playing(true);
    if (_liked_album) {
        row->show_cover(true);
        if (const QString cover = real_album_cover(*track); !cover.isEmpty()) _load_row_cover(row, cover);
    }
    return row;
}

// -1 takes every track; otherwise only the one at index. Null tracks and tracks without a URL are
// skipped, and nothing is emitted when no URL is left.
void AlbumPage::_add_to_playlist(int index) {
    QStringList urls;
    if (!_album) return;
    for (int i = 0; i < int(_album->tracks.size()); ++i)
        if ((index < 0 || i == index) && _album->tracks[size_t(i)] &&
            !_album->tracks[size_t(i)]->url.isEmpty())
            urls << _album->tracks[size_t(i)]->url;
    if (!urls.isEmpty()) emit add_to_playlist_requested(urls);
}

// Out-of-range items and disc headers are ignored.
void AlbumPage::_on_item_released(int item) {
    if (item < 0 || item >= int(_item_track.size())) return;
    if (const int index = _item_track[size_t(item)]; index >= 0) _rows[size_t(index)] = nullptr;
}

// Makes the list build that track's item, so the row exists if the list keeps it, then returns
// whatever _rows holds for the track.
TrackRow* AlbumPage::row_for_track(int index) {
    if (index < 0 || index >= int(_track_item.size())) return nullptr;
    _list->build(_track_item[size_t(index)], _track_item[size_t(index)]);
    return _rows[size_t(index)];
}

// Header titles in list order, one per disc header.
QStringList AlbumPage::disc_header_titles() const {
    QStringList titles;
    for (size_t item = 0; item < _item_track.size(); ++item)
        if (_item_track[item] < 0) titles << _header_titles[item];
    return titles;
}

// Row covers are 36 px with radius 4; the guard drops a picture whose row was released before it
// arrived.
void AlbumPage::_load_row_cover(TrackRow* row, const QString& path) {
    const QString url = _context.covers->cover_url(path);
    if (auto cached = _context.covers->peek(url, 36, 4)) {
        row->set_cover_pixmap(*cached);
        return;
    }
    _context.covers->request(this, {url}, 36, 4,
                             [guard = QPointer<TrackRow>(row)](const QString&, const QPixmap& picture) {
                                 if (guard) guard->set_cover_pixmap(picture);
                             });
}

// Starts from the last folder saved on this machine, else the music or download locations as
// dialog_start_folder picks.
QString AlbumPage::download_start_folder() const {
    const QString last = _context.settings ? _context.settings->text(LAST_DOWNLOAD_FOLDER_KEY) : QString();
    return dialog_start_folder(last, {QStandardPaths::MusicLocation, QStandardPaths::DownloadLocation});
}

// The chosen folder is saved before the request is emitted, so the next dialog opens there; -1
// downloads the whole album.
void AlbumPage::_on_download(int index) {
    const QString folder = _choose_folder ? _choose_folder(this) : QString();
    if (folder.isEmpty()) return;
    if (_context.settings) _context.settings->update({{LAST_DOWNLOAD_FOLDER_KEY, folder.toStdString()}});
    if (index < 0)
        emit download_album_requested(_album, _artist, folder);
    else
        emit download_track_requested(_album, _artist, index, folder);
}

// The worker gets the queued URLs in queue order and is parented to the page. On finish the
// pointer is cleared only if it still points to this worker, since a newer one may have replaced
// it.
void AlbumPage::_start_duration_loader() {
    QStringList urls;
    for (const auto& [index, url] : _probe_queue)
        urls << url;
    auto* loader = new TrackDurationWorker(urls, this);
    _duration_loader = loader;
    connect(loader, &TrackDurationWorker::duration_ready, this, &AlbumPage::_on_duration_ready);
    connect(loader, &TrackDurationWorker::finished, this, [this, loader] {
        if (_duration_loader == loader) _duration_loader = nullptr;
        loader->deleteLater();
    });
    loader->start();
}

// Lengths of 0 or less are ignored. The whole queue is scanned, so every track with that URL is
// updated; a row that is not built gets the length from the record when it is built.
void AlbumPage::_on_duration_ready(const QString& url, int ms) {
    if (ms <= 0) return;
    for (const auto& [index, queued] : _probe_queue) {
        if (queued != url || index >= int(_rows.size())) continue;
        if (TrackRow* row = _rows[size_t(index)]) row->update_duration(ms);
        // Written into the shared record: a later load of the album, and every other holder of
        // the record, sees the length without probing again.
        const TrackPtr& track = _album->tracks[size_t(index)];
        if (track && track->duration == 0) track->duration = ms;
    }
}

// The pointer is cleared first; disconnecting also cuts the finished handler, so the stopped
// worker is deleted only here, later in the event loop.
void AlbumPage::_stop_duration_loader() {
    TrackDurationWorker* loader = _duration_loader;
    if (!loader) return;
    _duration_loader = nullptr;
    // Disconnected first, so no length of the previous album reaches the new rows.
    disconnect(loader, nullptr, this, nullptr);
    loader->stop();
    loader->deleteLater();
}

void AlbumPage::set_album_like_visible(bool visible) {
    _like_btn->setVisible(visible);
}

// Stores the state and restyles the heart button.
void AlbumPage::set_album_liked(bool liked) {
    _album_liked = liked;
    _apply_like_style();
}

// Only the first track whose keys meet the given track's keys is updated. The state is kept in the
// table for rows built later.
void AlbumPage::set_track_liked(const TrackRecord& track, bool liked) {
    const QSet<QString> keys = _track_like_keys(track, {}, _context.server_url());
    for (size_t i = 0; i < _track_keys.size(); ++i)
        if (_track_keys[i].intersects(keys)) {
            _track_liked[i] = liked;
            if (TrackRow* row = _rows[i]) row->set_liked(liked);
            return;
        }
}

// Recomputes every track's like state from the whole set of liked keys.
void AlbumPage::refresh_track_likes(const QSet<QString>& liked_keys) {
    for (size_t i = 0; i < _track_keys.size(); ++i) {
        _track_liked[i] = _track_keys[i].intersects(liked_keys);
        if (TrackRow* row = _rows[i]) row->set_liked(_track_liked[i]);
    }
}

// Without a track, the keys come from the URL alone. An empty key set marks no row as playing, and
// the set is kept so rows built later are matched too.
void AlbumPage::mark_playing_url(const QString& url, const TrackPtr& track) {
    _playing_keys = track ? _track_like_keys(*track, url, _context.server_url())
                          : _track_like_keys(Json::object(), url, _context.server_url());
    for (TrackRow* row : _rows)
        if (row)
            row->set_playing(!_playing_keys.isEmpty() &&
                             row->track_identity_keys().intersects(_playing_keys));
}

// Only rows that are built at the moment are restyled.
void AlbumPage::apply_accent() {
    _apply_play_style();
    _apply_like_style();
    for (TrackRow* row : _rows)
        if (row) row->apply_accent();
}

void AlbumPage::_apply_play_style() {
    play_btn->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; border: none; border-radius: 18px;"
                       " color: #000; font-size: 10pt; font-weight: 600; padding: 0 24px; }"
                       "QPushButton:hover { background: %2; }")
            .arg(color(QStringLiteral("PRIMARY")), color(QStringLiteral("PRIMARY_HOVER"))));
}

// A filled heart in the accent colour when liked, an outline in secondary text colour otherwise.
void AlbumPage::_apply_like_style() {
    _like_btn->setText(_album_liked ? QStringLiteral("♥") : QStringLiteral("♡"));
    _like_btn->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; border: none; color: %1; font-size: 18px; }"
                       "QPushButton:hover { color: %2; }")
            .arg(color(_album_liked ? QStringLiteral("PRIMARY") : QStringLiteral("TEXT_SECONDARY")),
                 color(_album_liked ? QStringLiteral("PRIMARY_HOVER") : QStringLiteral("TEXT_PRIMARY"))));
}

// A left press on the cover opens it only when there is a cover path and the album is not the
// liked one; the press is then consumed, and every other event goes on as usual.
bool AlbumPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == cover_label && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && _album && !_album->cover.isEmpty() &&
        !is_liked_album(*_album)) {
        emit cover_clicked(_album, _artist);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tavrin::ui
