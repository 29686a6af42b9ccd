#pragma once

// The lyrics beside the page: a header with a close button over the lines of the playing track
// (LyricsView in a scroll area). It follows the track it is given, asking the lyrics service
// while it is open (an answer at hand is shown at once), and keeps the line being sung in view;
// plain lyrics scroll only as the listener scrolls them.

#include "core/net/server_connection.h"
#include "core/player/now_playing.h"
#include "workers/lyrics_fetcher.h"

#include <QWidget>

#include <optional>

class QLabel;
class QScrollArea;
class QVariantAnimation;

namespace tavrin {
class LyricsService;
}

namespace tavrin::ui {

class GlyphButton;
class LyricsView;

class LyricsPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int PANEL_WIDTH = 360;
    static constexpr int SCROLL_MS = 220;

    LyricsPanel(LyricsService* service, ServerConnectionPtr server, QWidget* parent = nullptr);

    // The track playing now (an empty one: nothing plays).
    void set_track(const PlayingTrack& now);
    // The query for a track, or nothing when it cannot have lyrics (no track).
    std::optional<LyricsQuery> query_for(const PlayingTrack& now) const;
    void set_position(qint64 position_ms);
    // Shows an answer of the lyrics service when it is for the track set (the service's own
    // answers come here; the render program hands its own).
    void show_answer(const LyricsAnswer& answer);

    LyricsView* view() const { return _view; }
    QScrollArea* scroll_area() const { return _scroll; }
    void apply_accent();

signals:
    void seek_requested(qint64 position_ms);
    void close_requested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _ask();
    void _keep_in_view(int line);

    LyricsService* _service;
    ServerConnectionPtr _server;
    std::optional<LyricsQuery> _query;
    QString _shown_key; // the track whose answer is shown
    qint64 _position = 0;
    QLabel* _title = nullptr;
    GlyphButton* _close = nullptr;
    QScrollArea* _scroll = nullptr;
    LyricsView* _view = nullptr;
    QVariantAnimation* _scroller = nullptr;
};

} // namespace tavrin::ui
