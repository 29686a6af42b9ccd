#pragma once

// One line of an album's track list: the number (or the playing mark), an optional cover
// thumbnail, the title, an optional artist, a like button and the length. It holds no playback,
// like or download logic: every action leaves as a signal carrying the row's index, and the
// page tells the row its liked and playing state.

#include "core/library/records.h"

#include <QSet>
#include <QWidget>

#include <optional>

class QLabel;
class QMenu;
class QPushButton;

namespace tavrin::ui {

class TrackRow : public QWidget {
    Q_OBJECT
public:
    // `keys`: the track's identity keys, as its page computed them for its server; without
    // them the row computes keys of the track's own "url" alone.
    TrackRow(int index, TrackPtr track, QWidget* parent = nullptr,
             std::optional<int> display_number = std::nullopt, QSet<QString> keys = {});

    void show_cover(bool visible);
    void set_cover_pixmap(const QPixmap& pixmap);
    void set_liked(bool liked);
    void set_playing(bool playing);
    void apply_accent();
    void update_duration(qint64 ms);
    // A row of a playlist: its menu offers to take the track out of the playlist instead of the
    // album's entries.
    void set_in_playlist(bool in_playlist) { _in_playlist = in_playlist; }
    // A track the library no longer holds: greyed, and it cannot be played.
    void set_missing(bool missing);
    bool missing() const { return _missing; }
    // The context menu as a right click shows it, its actions emitting the row's signals; the
    // caller owns it.
    QMenu* make_menu(QWidget* parent);
    const QSet<QString>& track_identity_keys() const { return _keys; }

    int index() const { return _index; }
    const TrackPtr& track() const { return _track; }
    int display_number() const { return _display_number; }
    bool liked() const { return _liked; }
    bool playing() const { return _playing; }

    QLabel* number_label = nullptr;
    QLabel* cover_label = nullptr;
    QLabel* title_label = nullptr;
    QLabel* artist_label = nullptr; // absent when the track names no artist of its own
    QPushButton* like_btn = nullptr;
    QLabel* duration_label = nullptr;

signals:
    void play_requested(int index);
    void download_requested(int index); // -1: the whole album
    void like_clicked(int index);
    void add_to_playlist_requested(int index); // -1: the whole album
    void remove_from_playlist_requested(int index);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _apply_like_style();
    void _apply_playing_style();

    int _index;
    TrackPtr _track;
    int _display_number;
    QSet<QString> _keys;
    bool _liked = false;
    bool _playing = false;
    bool _in_playlist = false;
    bool _missing = false;
};

} // namespace tavrin::ui
