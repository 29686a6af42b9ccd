#pragma once

// The page of one playlist: a header with a mosaic of its first albums' covers, the name, the
// track count and total time, and the play and shuffle buttons, then its tracks with their
// album covers and hearts. Tracks the library no longer holds are greyed and cannot be played.
// A row dragged within the list moves there; the row's menu adds it to another playlist or
// takes it out of this one. The page changes no playlist itself: it reports the edit with the
// playlist's entries, and the playlist comes back changed.

#include "core/library/records.h"
#include "ui/pages/page_context.h"

#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <map>
#include <vector>

class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;

namespace tavrin::ui {

class LazyList;
class TrackRow;

class PlaylistPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int COVER_SIZE = 180;

    explicit PlaylistPage(PageContext context, QWidget* parent = nullptr);

    // Shows `album` (a playlist album, see playlist_album.h). The same playlist again keeps the
    // place scrolled to: it comes back after each edit.
    void load_playlist(const AlbumPtr& album, const QString& playing_url = {},
                       const TrackPtr& playing_track = {});
    void set_track_liked(const TrackRecord& track, bool liked);
    void refresh_track_likes(const QSet<QString>& liked_keys);
    void mark_playing_url(const QString& url, const TrackPtr& track = {});
    void apply_accent();

    const AlbumPtr& current_album() const { return _album; }
    qint64 playlist_id() const;
    // One entry per track, in order: the row, or nullptr while it is out of view.
    const std::vector<TrackRow*>& rows() const { return _rows; }
    TrackRow* row_for_track(int index);
    // Moves track `from` before track `to` (`to` == the count: to the end), as a drag does.
    void move_track(int from, int to);
    // The track a drag let go at `y` (in the list's coordinates) would be put before.
    int drop_index_at(int y) const;

    QLabel* cover_label = nullptr;
    QLabel* type_label = nullptr;
    QLabel* name_label = nullptr;
    QLabel* count_label = nullptr;
    QPushButton* play_btn = nullptr;
    QPushButton* shuffle_btn = nullptr;
    QScrollArea* scroll = nullptr;
    LazyList* list() const { return _list; }

signals:
    // `album`: the playlist's playable tracks, `index` among them.
    void track_play_requested(int index, const tavrin::AlbumPtr& album, const tavrin::ArtistPtr& artist);
    void shuffle_requested(const tavrin::AlbumPtr& album, const tavrin::ArtistPtr& artist);
    void track_like_clicked(const tavrin::TrackPtr& track);
    void add_to_playlist_requested(const QStringList& urls);
    void remove_requested(qint64 playlist, const std::vector<qint64>& entries);
    // `before`: the entry they go before (0: the end).
    void reorder_requested(qint64 playlist, const std::vector<qint64>& entries, qint64 before);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* _build_header();
    QWidget* _build_column_titles();
    TrackRow* _build_row(int index, QWidget* parent);
    void _play(int index);
    void _load_mosaic();
    void _paint_mosaic();
    void _load_row_cover(TrackRow* row, const QString& path);
    void _show_drop_mark(int index);
    void _apply_play_style();

    PageContext _context;
    AlbumPtr _album;
    ArtistPtr _artist;
    // The playable tracks, in order, and the index of each track among them (-1: missing).
    AlbumPtr _playable;
    std::vector<int> _playable_index;
    std::vector<TrackRow*> _rows;
    QSet<QString> _liked_keys;
    QSet<QString> _playing_keys;
    QStringList _mosaic_urls;
    std::map<QString, QPixmap> _mosaic;
    int _row_height = 0;

    // A row held down: where, and whether it has moved far enough to be a drag.
    int _pressed = -1;
    QPoint _press_pos;
    bool _dragging = false;
    QFrame* _drop_mark = nullptr;

    LazyList* _list = nullptr;
};

} // namespace tavrin::ui
