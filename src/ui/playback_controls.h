#pragma once

// The bar across the bottom of the main window: what is playing on the left (cover, title,
// artists as separate links, album, like button), the transport buttons and the position
// slider in the middle, the volume on the right. It holds no playback logic: its owner connects
// the buttons and sliders to the player and pushes the current state in through the operations.

#include "core/library/records.h"
#include "core/player/now_playing.h"

#include <QPixmap>
#include <QStringList>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace tavrin::ui {

class CircleButton;
class ClickableSlider;
class GlyphButton;
class MarqueeContainer;
class MarqueeLabel;

class PlaybackControls : public QWidget {
    Q_OBJECT
public:
    static constexpr int COVER_SIZE = 56;
    static constexpr int COVER_RADIUS = 6;
    static constexpr int SIDE_PANE_MIN_WIDTH = 260;

    explicit PlaybackControls(QWidget* parent = nullptr);

    void update_track_info(const PlayingTrack& now);
    // A track described without the library; `display_artist_names`, when given, replace the
    // performer.
    void update_track_info(const TrackPtr& track, const ArtistPtr& artist, const AlbumPtr& album,
                           const QStringList& display_artist_names = {});
    void set_cover(const std::optional<QPixmap>& picture);
    void set_playing(bool playing);
    void update_position(qint64 position_ms, qint64 duration_ms);
    void set_shuffle(bool on);
    void set_repeat(const QString& mode);
    void set_like_state(bool liked, bool enabled = true);
    void set_volume(int value);
    void clear_info();
    // Why playback waits (the server cannot be reached, say), in a quiet line under the position;
    // empty hides the line.
    void set_problem(const QString& text);
    void apply_accent();
    // The lyrics button shows whether the lyrics are open.
    void set_lyrics_open(bool open);

    QString current_artist_name;
    QString current_album_title;

    // Used directly by the owner.
    CircleButton* play_btn = nullptr;
    GlyphButton* prev_btn = nullptr;
    GlyphButton* next_btn = nullptr;
    GlyphButton* shuffle_btn = nullptr;
    GlyphButton* repeat_btn = nullptr;
    GlyphButton* lyrics_btn = nullptr;
    ClickableSlider* progress_slider = nullptr;
    ClickableSlider* volume_slider = nullptr;

    QLabel* cover_label = nullptr;
    MarqueeLabel* track_title = nullptr;
    QWidget* artist_row = nullptr;
    MarqueeContainer* artist_marquee = nullptr;
    MarqueeLabel* album_label = nullptr;
    QPushButton* like_btn = nullptr;
    QPushButton* add_to_playlist_btn = nullptr;
    QLabel* time_label = nullptr;
    QLabel* duration_label = nullptr;
    QLabel* problem_label = nullptr;

    bool slider_down() const { return _slider_down; }
    bool playing() const { return _playing; }
    bool liked() const { return _liked; }
    bool like_enabled() const { return _like_enabled; }
    QString repeat_mode() const { return _repeat_mode; }
    bool has_cover() const { return _cover.has_value(); }

signals:
    void artist_clicked(const QString& artist_name);
    void album_clicked(const QString& album_title, const QString& artist_name);
    void like_clicked();
    void add_to_playlist_clicked();
    void lyrics_clicked();
    void cover_clicked();
    void play_clicked();
    void previous_clicked();
    void next_clicked();
    // The shuffle button's new state.
    void shuffle_clicked(bool on);
    void repeat_clicked();
    // The progress slider was let go at this share of the track, 0 to 100.
    void seek_requested(double percent);
    // The user moved the volume slider (set_volume emits nothing).
    void volume_changed(int value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* _build_track_pane();
    QWidget* _build_controls_pane();
    QWidget* _build_volume_pane();
    void _set_artist_names(const QStringList& names);
    void _apply_styles();
    void _apply_like_style();
    void _emit_album_clicked();

    bool _slider_down = false;
    bool _playing = false;
    bool _liked = false;
    bool _like_enabled = true;
    QString _repeat_mode = QStringLiteral("off");
    std::optional<QPixmap> _cover;
};

} // namespace tavrin::ui
