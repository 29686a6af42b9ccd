#pragma once

// The page the window opens on: a row of album cards per shelf (what to go on with, what the
// server added lately, what the listener saved, a random draw), each with "Показать все" for
// the whole shelf as a grid. A card opens its album; its play button starts it. Without a
// library there is nothing to put on a shelf, and the page shows the welcome text instead.
// The page shows what it is handed; the shelves' rules live in the core.

#include "core/home/home_shelves.h"
#include "ui/pages/page_context.h"

#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace tavrin::ui {

class AlbumGridWidget;
class AlbumWidget;

// One shelf: its heading, "Показать все" and a row of as many cards as the width holds.
class ShelfRow : public QWidget {
    Q_OBJECT
public:
    ShelfRow(const HomeShelf& shelf, PageContext context, QWidget* parent = nullptr);

    ShelfKind kind() const { return _kind; }
    const std::vector<AlbumWidget*>& cards() const { return _cards; }
    QPushButton* show_all_button() const { return _show_all; }
    // The cards the width leaves visible.
    int visible_cards() const;

signals:
    void album_clicked(const tavrin::ShelfAlbum& album);
    void album_play_requested(const tavrin::ShelfAlbum& album);
    void show_all_clicked(tavrin::ShelfKind kind);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _fit_cards();

    ShelfKind _kind;
    std::vector<AlbumWidget*> _cards;
    QWidget* _strip = nullptr;
    QPushButton* _show_all = nullptr;
};

class HomePage : public QWidget {
    Q_OBJECT
public:
    explicit HomePage(PageContext context, QWidget* parent = nullptr);
    ~HomePage() override;

    // The shelves of a visit; none: the welcome text. `keep_place`: the shelves of the visit
    // under way made again, at the place scrolled to.
    void show_shelves(const std::vector<HomeShelf>& shelves, bool keep_place = false);
    // One shelf whole, as a grid under its heading, with the way back to the shelves.
    void show_whole(const HomeShelf& shelf);

    const std::vector<ShelfRow*>& rows() const { return _rows; }
    bool showing_welcome() const;
    bool showing_whole() const;
    AlbumGridWidget* whole_grid() const { return _grid; }
    QLabel* whole_title() const { return _whole_title; }
    QPushButton* back_button() const { return _back; }

signals:
    void album_clicked(const tavrin::AlbumPtr& album, const tavrin::ArtistPtr& artist);
    // Starts the album at `track` (-1: from its first track, as the player's order has it).
    void album_play_requested(const tavrin::AlbumPtr& album, const tavrin::ArtistPtr& artist, int track);
    void show_all_requested(tavrin::ShelfKind kind);

private:
    void _load_covers();
    const ShelfAlbum* _whole_album(const AlbumPtr& album) const;

    PageContext _context;
    QStackedWidget* _stack = nullptr;
    QWidget* _welcome = nullptr;
    QScrollArea* _shelves_scroll = nullptr;
    QVBoxLayout* _shelves_layout = nullptr;
    std::vector<ShelfRow*> _rows;
    QWidget* _whole = nullptr;
    QLabel* _whole_title = nullptr;
    QPushButton* _back = nullptr;
    AlbumGridWidget* _grid = nullptr;
    std::vector<ShelfAlbum> _whole_albums;
};

} // namespace tavrin::ui
