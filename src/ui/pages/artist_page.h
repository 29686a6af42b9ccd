#pragma once

// The page of one artist: the round picture, the name, the follow button, the album count and
// the album grid. A card click and the follow button are reported to the main window, which
// navigates or toggles the subscription and tells the page the new state.

#include "core/library/records.h"
#include "ui/pages/page_context.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace tavrin::ui {

class AlbumGridWidget;

class ArtistPage : public QWidget {
    Q_OBJECT
public:
    explicit ArtistPage(PageContext context, QWidget* parent = nullptr);
    ~ArtistPage() override;

    void load_artist(const ArtistPtr& artist);
    void set_liked(bool liked);
    void apply_accent();

    const ArtistPtr& current_artist() const { return _artist; }
    bool liked() const { return _liked; }

    QLabel* picture_label = nullptr;
    QLabel* name_label = nullptr;
    QPushButton* follow_btn = nullptr;
    QLabel* count_label = nullptr;
    AlbumGridWidget* album_grid = nullptr;

signals:
    void album_clicked(const AlbumPtr& album, const ArtistPtr& artist);
    void artist_like_clicked();

private:
    void _set_picture(const QString& cover);

    ArtistPtr _artist;
    bool _liked = false;
    PageContext _context;
};

} // namespace tavrin::ui
