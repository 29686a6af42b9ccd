#pragma once

// The page of one album: a header with the cover, the title, the artists, the track count and
// the album's buttons, then the track list split by disc headers on multi-disc albums. The same
// page shows the liked-tracks album. It plays, likes and downloads nothing itself: it reports
// what the user did with the album and artist attached, and the main window pushes the playing
// and liked marks back. Tracks without a length are probed one after another and their lengths
// written into the shared track records.

#include "core/library/liked_album.h"
#include "core/library/records.h"
#include "core/player/track_duration_worker.h"
#include "ui/pages/page_context.h"

#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;

namespace tavrin::ui {

class LazyList;
class TrackRow;

class AlbumPage : public QWidget {
    Q_OBJECT
public:
    // Asks where to save a download; empty text when the user cancels. The folder chooser by
    // default; tests put their own answer here.
    using FolderChooser = std::function<QString(QWidget* parent)>;

    explicit AlbumPage(PageContext context, QWidget* parent = nullptr);
    ~AlbumPage() override;

    void load_album(const AlbumPtr& album, const ArtistPtr& artist, const QString& playing_url = {},
                    const QStringList& display_artist_names = {}, const TrackPtr& playing_track = {});
    void set_album_liked(bool liked);
    void set_track_liked(const TrackRecord& track, bool liked);
    void refresh_track_likes(const QSet<QString>& liked_keys);
    void mark_playing_url(const QString& url, const TrackPtr& track = {});
    void apply_accent();
    void _stop_duration_loader();

    QPushButton* album_like_btn() const { return _like_btn; }
    // The liked-tracks album has no "save album" heart.
    void set_album_like_visible(bool visible);
    // One entry per track of the album, in order: the row, or nullptr while the track is out of
    // view (rows are built as they come near the view, see LazyList).
    const std::vector<TrackRow*>& rows() const { return _rows; }
    // Builds the track's row if it is out of view, and returns it (nullptr for no such track).
    TrackRow* row_for_track(int index);
    // The disc headers' texts, in order (multi-disc albums only).
    QStringList disc_header_titles() const;
    const AlbumPtr& current_album() const { return _album; }
    const ArtistPtr& current_artist() const { return _artist; }
    TrackDurationWorker* duration_loader() const { return _duration_loader; }
    void set_folder_chooser(FolderChooser chooser) { _choose_folder = std::move(chooser); }
    // Where the download folder dialog opens: the folder chosen last (kept in this machine's
    // settings), else the user's music or downloads folder.
    QString download_start_folder() const;

    QLabel* cover_label = nullptr;
    QLabel* type_label = nullptr;
    QLabel* name_label = nullptr;
    QWidget* artist_names = nullptr;
    QLabel* count_label = nullptr;
    QPushButton* play_btn = nullptr;
    QPushButton* download_btn = nullptr;
    QPushButton* add_to_playlist_btn = nullptr;
    QScrollArea* scroll = nullptr;

signals:
    void track_play_requested(int index, const AlbumPtr& album, const ArtistPtr& artist);
    void artist_name_clicked(const QString& name);
    void download_album_requested(const AlbumPtr& album, const ArtistPtr& artist, const QString& folder);
    // A track of the page (or all of them) to be added to a playlist, by their addresses.
    void add_to_playlist_requested(const QStringList& urls);
    void download_track_requested(const AlbumPtr& album, const ArtistPtr& artist, int index,
                                  const QString& folder);
    void track_like_clicked(const TrackPtr& track);
    void album_like_clicked();
    void cover_clicked(const AlbumPtr& album, const ArtistPtr& artist);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* _build_header();
    QWidget* _build_column_titles();
    void _set_artist_names(const QStringList& names);
    void _set_header_cover(const QString& cover);
    void _clear_list();
    void _build_rows(bool liked_album);
    QWidget* _build_item(int item, QWidget* parent);
    QWidget* _build_disc_header(const QString& title, QWidget* parent) const;
    TrackRow* _build_row(int index, QWidget* parent);
    void _on_item_released(int item);
    void _load_row_cover(TrackRow* row, const QString& path);
    void _on_download(int index);
    void _start_duration_loader();
    void _on_duration_ready(const QString& url, int ms);
    void _apply_play_style();
    void _apply_like_style();
    void _add_to_playlist(int index);

    AlbumPtr _album;
    ArtistPtr _artist;
    bool _liked_album = false;
    // Per list item: the track's index, or -1 for a disc header (its title in `_header_titles`).
    std::vector<int> _item_track;
    std::vector<QString> _header_titles;
    // Per track: its list item, its row (when built), its display number, identity keys and like.
    std::vector<int> _track_item;
    std::vector<TrackRow*> _rows;
    std::vector<std::optional<int>> _numbers;
    std::vector<QSet<QString>> _track_keys;
    std::vector<char> _track_liked;
    QSet<QString> _playing_keys;
    bool _album_liked = false;
    QPointer<TrackDurationWorker> _duration_loader;
    std::vector<std::pair<int, QString>> _probe_queue; // (row index, stream URL)
    PageContext _context;
    FolderChooser _choose_folder;

    QPushButton* _like_btn = nullptr;
    LazyList* _list = nullptr;
};

} // namespace tavrin::ui
