#pragma once

// The wrapping grid of album cards on the artist page. Each card shimmers until its cover
// arrives; the covers of one artist come through one loader, one after the other, and a resize
// only moves the existing cards to the new column count.

#include "core/library/records.h"
#include "ui/pages/page_context.h"

#include <QWidget>

#include <vector>

class QGridLayout;
class QLabel;
class QScrollArea;

namespace tavrin::ui {

class ShimmerLabel;

// `text` broken into at most `max_lines` lines of at most `width` pixels in `font`, at word
// boundaries where it can (anywhere inside a word too long for a line). When the text needs more
// lines, the last one ends with "…" and `clipped` (when given) is set. A line is never cut through
// its middle, as a label of fixed height cuts the line that does not fit.
QStringList _clip_to_lines(const QString& text, const QFont& font, int width, int max_lines,
                           bool* clipped = nullptr);

class AlbumWidget : public QWidget {
    Q_OBJECT
public:
    AlbumWidget(AlbumPtr album, QString cover_url, int widget_size = 180, int cover_size = 160,
                int cover_radius = 14, QWidget* parent = nullptr);

    void set_cover(const QPixmap& pixmap);
    const AlbumPtr& album() const { return _album; }
    const QString& cover_url() const { return _cover_url; }

    // A round play button over the cover's corner, shown while the pointer is over the card;
    // a click on it says `play_clicked` instead of `clicked`.
    void add_play_button();
    QWidget* play_button() const { return _play; }

    ShimmerLabel* cover = nullptr;
    QLabel* title = nullptr; // at most TITLE_LINES lines; a longer title is clipped, whole in the tooltip
    static constexpr int TITLE_LINES = 2;
    static constexpr int PLAY_BUTTON = 40;

signals:
    void clicked(const AlbumPtr& album);
    void play_clicked(const AlbumPtr& album);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _place_play_button();

    QWidget* _play = nullptr;
    AlbumPtr _album;
    QString _cover_url;
    int _cover_size;
    int _cover_radius;
};

class AlbumGridWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int CARD_SIZE = 170;
    static constexpr int CARD_COVER = 150;
    static constexpr int CARD_RADIUS = 14;
    static constexpr int SPACING = 16;

    explicit AlbumGridWidget(PageContext context, QWidget* parent = nullptr);
    ~AlbumGridWidget() override;

    void load_albums(const std::vector<AlbumPtr>& albums, const ArtistPtr& artist = {});
    // Cards loaded from now on carry a play button (`album_play_clicked`).
    void set_play_buttons(bool on) { _play_buttons = on; }
    int column_count() const;
    // Columns for a width: at least 1, then one per card width and spacing beyond the margin.
    static int columns_for_width(int width);

    const std::vector<AlbumWidget*>& cards() const { return _cards; }
    QScrollArea* scroll = nullptr;
    QLabel* empty_label() const { return _empty; }

signals:
    void album_clicked(const AlbumPtr& album);
    void album_play_clicked(const AlbumPtr& album);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _place_cards();
    void _load_covers();

    std::vector<AlbumWidget*> _cards;
    PageContext _context;
    QGridLayout* _grid = nullptr;
    QLabel* _empty = nullptr;
    bool _reflow_pending = false;
    bool _play_buttons = false;
};

} // namespace tavrin::ui
