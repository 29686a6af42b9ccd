#include "ui/pages/playlist_page.h"

#include "core/library/library_manager.h"
#include "core/library/liked_album.h"
#include "core/playlists/playlist_album.h"
#include "core/text/display_text.h"
#include "ui/images/image_utils.h"
#include "ui/pages/page_text.h"
#include "ui/pages/track_row.h"
#include "ui/styles/styles.h"
#include "ui/styles/theme.h"
#include "ui/widgets/lazy_list.h"
#include "workers/cover_provider.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tavrin::ui {

namespace {

QLabel* secondary_label(const QString& text, double pt, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(ui_font(pt));
    label->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(color(QStringLiteral("TEXT_SECONDARY"))));
    return label;
}

QPushButton* round_button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedHeight(36);
    return button;
}

// "1 ч 5 мин", "42 мин", "< 1 мин" for the header's total.
QString total_time_text(qint64 ms) {
    const qint64 minutes = (ms + 30'000) / 60'000;
    if (minutes < 1) return ms > 0 ? QStringLiteral("< 1 мин") : QString();
    if (minutes < 60) return QStringLiteral("%1 мин").arg(minutes);
    return minutes % 60 ? QStringLiteral("%1 ч %2 мин").arg(minutes / 60).arg(minutes % 60)
                        : QStringLiteral("%1 ч").arg(minutes / 60);
}

constexpr int MOSAIC_TILE = PlaylistPage::COVER_SIZE / 2;
constexpr int COVER_RADIUS = 14;

} // namespace

PlaylistPage::PlaylistPage(PageContext context, QWidget* parent)
    : QWidget(parent), _context(std::move(context)) {
    follow_accent(this);
    _album = std::make_shared<AlbumRecord>();
    _artist = std::make_shared<ArtistRecord>();
    _playable = _album;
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
    connect(_list, &LazyList::item_released, this, [this](int index, QWidget*) {
        if (index < 0 || index >= int(_rows.size())) return;
        _rows[size_t(index)] = nullptr;
        // The held row scrolled away and is gone: so is the drag.
        if (index == _pressed) {
            _pressed = -1;
            _dragging = false;
            _drop_mark->hide();
        }
    });
    scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);

    _drop_mark = new QFrame(_list);
    _drop_mark->setFixedHeight(2);
    _drop_mark->hide();
    TrackRow sample(0, std::make_shared<TrackRecord>());
    sample.show_cover(true);
    _row_height = sample.sizeHint().height();
    _apply_play_style();
}

QWidget* PlaylistPage::_build_header() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(24);

    cover_label = new QLabel(header);
    cover_label->setFixedSize(COVER_SIZE, COVER_SIZE);
    cover_label->setAlignment(Qt::AlignCenter);
    cover_label->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 14px; color: %2; font-size: 48px;")
            .arg(color(QStringLiteral("SURFACE_LIGHT")), color(QStringLiteral("TEXT_SECONDARY"))));
    row->addWidget(cover_label, 0, Qt::AlignVCenter);

    auto* info = new QVBoxLayout;
    info->setSpacing(6);
    type_label = secondary_label(QStringLiteral("Плейлист"), 9, header);
    info->addWidget(type_label);
    name_label = new QLabel(header);
    name_label->setWordWrap(true);
    name_label->setTextFormat(Qt::PlainText);
    name_label->setFont(ui_font(20, true));
    name_label->setStyleSheet(QStringLiteral("color: %1;").arg(color(QStringLiteral("TEXT_PRIMARY"))));
    info->addWidget(name_label);
    count_label = secondary_label({}, 9, header);
    info->addWidget(count_label);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 8, 0, 0);
    buttons->setSpacing(8);
    play_btn = round_button(QStringLiteral("▶  Слушать"), header);
    connect(play_btn, &QPushButton::clicked, this, [this] {
        if (!_playable->tracks.empty()) emit track_play_requested(0, _playable, _artist);
    });
    shuffle_btn = round_button(QStringLiteral("⤮  Перемешать"), header);
    shuffle_btn->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; border: 1px solid %1;"
                       " border-radius: 18px; color: %2; font-size: 10pt;"
                       " padding: 0 16px; }"
                       "QPushButton:hover { border-color: %2; }")
            .arg(color(QStringLiteral("BORDER")), color(QStringLiteral("TEXT_PRIMARY"))));
    connect(shuffle_btn, &QPushButton::clicked, this, [this] {
        if (!_playable->tracks.empty()) emit shuffle_requested(_playable, _artist);
    });
    buttons->addWidget(play_btn);
    buttons->addWidget(shuffle_btn);
    buttons->addStretch(1);
    info->addLayout(buttons);
    info->addStretch(1);
    row->addLayout(info, 1);
    _apply_play_style();
    return header;
}

QWidget* PlaylistPage::_build_column_titles() {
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

qint64 PlaylistPage::playlist_id() const {
    return playlist_id_of(*_album);
}

void PlaylistPage::load_playlist(const AlbumPtr& album, const QString& playing_url,
                                 const TrackPtr& playing_track) {
    const AlbumPtr next = album ? album : std::make_shared<AlbumRecord>();
    const bool same = playlist_id() != 0 && playlist_id_of(*next) == playlist_id();
    const int scrolled = same ? scroll->verticalScrollBar()->value() : 0;
    _album = next;
    _pressed = -1;
    _dragging = false;
    _drop_mark->hide();

    // What plays: the tracks the library holds, the playlist's mark kept (nothing continues
    // after it).
    auto playable = std::make_shared<AlbumRecord>(*_album);
    playable->tracks.clear();
    const size_t count = _album->tracks.size();
    _playable_index.assign(count, -1);
    qint64 total_ms = 0;
    for (size_t i = 0; i < count; ++i) {
        const TrackPtr& track = _album->tracks[i];
        if (!track) continue;
        total_ms += track->duration;
        if (is_missing_track(*track) || track->url.isEmpty()) continue;
        _playable_index[i] = int(playable->tracks.size());
        playable->tracks.push_back(track);
    }
    _playable = std::move(playable);

    name_label->setText(_album->title);
    QString count_text = count_text_exact(qsizetype(count), QStringLiteral("трек"), QStringLiteral("трека"),
                                          QStringLiteral("треков"));
    if (const QString total = total_time_text(total_ms); !total.isEmpty())
        count_text += QStringLiteral(" · ") + total;
    count_label->setText(count_text);
    play_btn->setEnabled(!_playable->tracks.empty());
    shuffle_btn->setEnabled(!_playable->tracks.empty());

    const QStringList covers = playlist_mosaic_covers(*_album);
    if (covers != _mosaic_urls || !same) {
        _mosaic_urls = covers;
        _load_mosaic();
    }

    // Identity keys are made for the rows built, not for thousands of tracks out of view.
    _rows.assign(count, nullptr);
    _playing_keys.clear();
    _list->reset(std::vector<int>(count, _row_height),
                 [this](int index, QWidget* parent) { return _build_row(index, parent); });
    scroll->verticalScrollBar()->setValue(scrolled);
    if (!playing_url.isEmpty() || playing_track) mark_playing_url(playing_url, playing_track);
}

TrackRow* PlaylistPage::_build_row(int index, QWidget* parent) {
    const TrackPtr track =
        _album->tracks[size_t(index)] ? _album->tracks[size_t(index)] : std::make_shared<TrackRecord>();
    auto* row =
        new TrackRow(index, track, parent, std::nullopt, _track_like_keys(*track, {}, _context.server_url()));
    row->show_cover(true);
    row->set_in_playlist(true);
    row->set_missing(is_missing_track(*track));
    row->installEventFilter(this);
    connect(row, &TrackRow::play_requested, this, &PlaylistPage::_play);
    connect(row, &TrackRow::like_clicked, this, [this, track](int) { emit track_like_clicked(track); });
    connect(row, &TrackRow::add_to_playlist_requested, this, [this, track](int) {
        if (!is_missing_track(*track) && !track->url.isEmpty()) emit add_to_playlist_requested({track->url});
    });
    connect(row, &TrackRow::remove_from_playlist_requested, this, [this, track](int) {
        if (const qint64 entry = playlist_entry_of(*track)) emit remove_requested(playlist_id(), {entry});
    });
    _rows[size_t(index)] = row;
    if (row->track_identity_keys().intersects(_liked_keys)) row->set_liked(true);
    if (!_playing_keys.isEmpty() && row->track_identity_keys().intersects(_playing_keys))
        row->set_playing(true);
    if (const QString cover = real_album_cover(*track); !cover.isEmpty()) _load_row_cover(row, cover);
    return row;
}

void PlaylistPage::_play(int index) {
    if (index < 0 || index >= int(_playable_index.size()) || _playable_index[size_t(index)] < 0) return;
    emit track_play_requested(_playable_index[size_t(index)], _playable, _artist);
}

TrackRow* PlaylistPage::row_for_track(int index) {
    if (index < 0 || index >= int(_rows.size())) return nullptr;
    _list->build(index, index);
    return _rows[size_t(index)];
}

int PlaylistPage::drop_index_at(int y) const {
    const int count = int(_rows.size());
    for (int i = 0; i < count; ++i)
        if (y < _list->item_top(i) + _row_height / 2) return i;
    return count;
}

void PlaylistPage::move_track(int from, int to) {
    const int count = int(_album->tracks.size());
    if (from < 0 || from >= count || to < 0 || to > count || to == from || to == from + 1) return;
    const TrackPtr& moved = _album->tracks[size_t(from)];
    // An entry the server has not numbered yet cannot be named; it can be moved once it has.
    const qint64 entry = moved ? playlist_entry_of(*moved) : 0;
    if (entry == 0) return;
    qint64 before = 0;
    if (to < count) {
        const TrackPtr& next = _album->tracks[size_t(to)];
        before = next ? playlist_entry_of(*next) : 0;
        if (before == 0) return;
    }
    emit reorder_requested(playlist_id(), {entry}, before);
}

void PlaylistPage::_show_drop_mark(int index) {
    const int count = int(_rows.size());
    const int y =
        index < count ? _list->item_top(index) - 2 : (count ? _list->item_top(count - 1) + _row_height : 0);
    _drop_mark->setGeometry(8, std::max(0, y), _list->width() - 16, 2);
    _drop_mark->raise();
    _drop_mark->show();
}

bool PlaylistPage::eventFilter(QObject* watched, QEvent* event) {
    auto* row = qobject_cast<TrackRow*>(watched);
    if (!row) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) break;
        // Held, not played yet: a click plays when let go, a move drags.
        _pressed = row->index();
        _press_pos = mouse->globalPosition().toPoint();
        _dragging = false;
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (_pressed < 0 || !(mouse->buttons() & Qt::LeftButton)) break;
        const QPoint global = mouse->globalPosition().toPoint();
        if (!_dragging && (global - _press_pos).manhattanLength() >= QApplication::startDragDistance()) {
            _dragging = true;
            row->setCursor(Qt::ClosedHandCursor);
        }
        if (_dragging) _show_drop_mark(drop_index_at(_list->mapFromGlobal(global).y()));
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || _pressed < 0) break;
        const int from = _pressed;
        const bool dragged = _dragging;
        _pressed = -1;
        _dragging = false;
        _drop_mark->hide();
        row->setCursor(row->missing() ? Qt::ArrowCursor : Qt::PointingHandCursor);
        if (dragged)
            move_track(from, drop_index_at(_list->mapFromGlobal(mouse->globalPosition().toPoint()).y()));
        else if (row->rect().contains(mouse->position().toPoint()))
            _play(from);
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void PlaylistPage::_load_mosaic() {
    _mosaic.clear();
    _context.covers->cancel(this);
    _paint_mosaic();
    if (_mosaic_urls.isEmpty() || !_context.covers) return;
    // Four covers make a mosaic; fewer show the first whole.
    const bool tiles = _mosaic_urls.size() >= PLAYLIST_MOSAIC_COVERS;
    const int size = tiles ? MOSAIC_TILE : COVER_SIZE;
    QStringList wanted;
    for (const QString& path : tiles ? _mosaic_urls : _mosaic_urls.mid(0, 1)) {
        const QString url = _context.covers->cover_url(path);
        if (auto cached = _context.covers->peek(url, size, 0))
            _mosaic[url] = *cached;
        else
            wanted << url;
    }
    _paint_mosaic();
    if (wanted.isEmpty()) return;
    _context.covers->request(this, wanted, size, 0, [this](const QString& url, const QPixmap& picture) {
        _mosaic[url] = picture;
        _paint_mosaic();
    });
}

void PlaylistPage::_paint_mosaic() {
    if (_mosaic.empty()) {
        cover_label->clear();
        cover_label->setText(QStringLiteral("♫"));
        return;
    }
    const qreal ratio = devicePixelRatioF();
    QPixmap picture(QSize(COVER_SIZE, COVER_SIZE) * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(QColor(color(QStringLiteral("COVER_BG"))));
    {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const bool tiles = _mosaic_urls.size() >= PLAYLIST_MOSAIC_COVERS;
        for (int i = 0; i < (tiles ? PLAYLIST_MOSAIC_COVERS : 1); ++i) {
            const auto it = _mosaic.find(_context.covers->cover_url(_mosaic_urls[i]));
            if (it == _mosaic.end() || it->second.isNull()) continue;
            const QRect place =
                tiles ? QRect((i % 2) * MOSAIC_TILE, (i / 2) * MOSAIC_TILE, MOSAIC_TILE, MOSAIC_TILE)
                      : QRect(0, 0, COVER_SIZE, COVER_SIZE);
            painter.drawPixmap(place, it->second);
        }
    }
    cover_label->setText({});
    cover_label->setPixmap(make_rounded_pixmap(picture, COVER_SIZE, COVER_RADIUS));
}

void PlaylistPage::_load_row_cover(TrackRow* row, const QString& path) {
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

void PlaylistPage::set_track_liked(const TrackRecord& track, bool liked) {
    const QSet<QString> keys = _track_like_keys(track, {}, _context.server_url());
    if (liked)
        _liked_keys.unite(keys);
    else
        _liked_keys.subtract(keys);
    for (TrackRow* row : _rows)
        if (row && row->track_identity_keys().intersects(keys)) row->set_liked(liked);
}

void PlaylistPage::refresh_track_likes(const QSet<QString>& liked_keys) {
    _liked_keys = liked_keys;
    for (TrackRow* row : _rows)
        if (row) row->set_liked(row->track_identity_keys().intersects(_liked_keys));
}

void PlaylistPage::mark_playing_url(const QString& url, const TrackPtr& track) {
    _playing_keys = track ? _track_like_keys(*track, url, _context.server_url())
                          : _track_like_keys(Json::object(), url, _context.server_url());
    for (TrackRow* row : _rows)
        if (row)
            row->set_playing(!_playing_keys.isEmpty() &&
                             row->track_identity_keys().intersects(_playing_keys));
}

void PlaylistPage::apply_accent() {
    _apply_play_style();
    for (TrackRow* row : _rows)
        if (row) row->apply_accent();
}

void PlaylistPage::_apply_play_style() {
    play_btn->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; border: none; border-radius: 18px;"
                       " color: #000; font-size: 10pt; font-weight: 600; padding: 0 24px; }"
                       "QPushButton:hover { background: %2; }"
                       "QPushButton:disabled { background: %3; color: %4; }")
            .arg(color(QStringLiteral("PRIMARY")), color(QStringLiteral("PRIMARY_HOVER")),
                 color(QStringLiteral("SURFACE_LIGHT")), color(QStringLiteral("TEXT_SECONDARY"))));
    if (_drop_mark)
        _drop_mark->setStyleSheet(
            QStringLiteral("background: %1; border: none;").arg(color(QStringLiteral("PRIMARY"))));
}

} // namespace tavrin::ui
