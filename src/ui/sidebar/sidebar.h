#pragma once

// The library panel at the left of the main window: the signed-in login, the heading, the
// liked-tracks row when the account has liked tracks, and the account's followed artists and
// saved albums in the account's own order. It holds no account data: the main window hands it
// the rows to show, and it reports clicks and the order the user dragged the rows into.
//
// The artists and albums are owner-drawn rows of a QListWidget (so that the list's own drag and
// drop gets the mouse), each carrying its data in item roles. Their covers come from the cache
// at once or through the cover provider's bounded pool, a few covers per request; a refill
// cancels the requests of the rows it replaces.

#include "core/account_data/account_lists.h"
#include "core/library/records.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QPersistentModelIndex>
#include <QStringList>
#include <QWidget>

#include <vector>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QModelIndex;
class QVBoxLayout;

namespace tavrin {
class CoverProvider;
}

namespace tavrin::ui {

class SidebarItem;
class SidebarItemDelegate;
class PlaylistsSection;

// One row to show: an artist, or an album with its artist.
using SidebarEntry = LibraryPanelEntry;

class Sidebar : public QWidget {
    Q_OBJECT
public:
    // Item roles of the list's rows.
    static constexpr int SR_KEY = Qt::UserRole;             // order key
    static constexpr int SR_SUBTITLE = Qt::UserRole + 10;   // "Исполнитель" / "Альбом"
    static constexpr int SR_COVER = Qt::UserRole + 11;      // QPixmap, once loaded
    static constexpr int SR_RADIUS = Qt::UserRole + 12;     // 20 (a circle) / 6
    static constexpr int SR_FALLBACK = Qt::UserRole + 13;   // symbol without a cover
    static constexpr int SR_CLICK_DATA = Qt::UserRole + 14; // SidebarEntry
    static constexpr int SR_KIND = Qt::UserRole + 15;       // "artist" / "album"

    static constexpr int WIDTH = 260;
    static constexpr int COVER_SIZE = 40;
    static constexpr int ARTIST_RADIUS = 20;
    static constexpr int ALBUM_RADIUS = 6;
    // Covers fetched per request of the pool: a thousand rows make a hundred requests that the
    // pool's few threads work through, never a thread per row.
    static constexpr int COVERS_PER_REQUEST = 10;

    // `liked_icon`: the picture of the liked-tracks row (empty or missing: "♥" on the accent).
    Sidebar(CoverProvider* covers, QString liked_icon, QWidget* parent = nullptr);
    ~Sidebar() override;

    void set_username(const QString& login);
    // Replaces the liked-tracks row and every row of the list, in the given order.
    void load_account_content(bool liked, const std::vector<SidebarEntry>& entries);
    // Selects the artist row whose record's "artist" is exactly `name`; every other row is
    // deselected, album rows and the liked-tracks row included.
    void select_artist(const QString& name);
    // Marks the liked-tracks row as the current view (the list's selection is cleared).
    void select_liked_tracks();
    void apply_accent();

    QLabel* user_label = nullptr;
    QLabel* heading = nullptr;
    QListWidget* list() const { return _list; }
    SidebarItem* liked_item() const { return _liked_item; }
    SidebarItemDelegate* delegate() const { return _delegate; }
    // The account's playlists, below the artists and albums.
    PlaylistsSection* playlists_section() const { return _playlists; }
    // The order keys of the rows, top to bottom.
    QStringList order_keys() const;
    bool rebuilding() const { return _rebuilding; }

    // The order key of an artist record, and of an album with its artist.
    static QString artist_key(const ArtistRecord& artist);
    static QString album_key(const AlbumRecord& album, const ArtistRecord& artist);

signals:
    void artist_selected(const ArtistPtr& artist);
    void album_selected(const AlbumPtr& album, const ArtistPtr& artist);
    void liked_tracks_selected();
    void order_changed(const QStringList& keys);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _apply_style();
    void _make_liked_item();
    void _set_liked_cover();
    QListWidgetItem* _make_artist_row(const SidebarEntry& entry);
    QListWidgetItem* _make_album_row(const SidebarEntry& entry);
    void _queue_cover(QListWidgetItem* item, const QString& cover);
    void _request_covers();
    void _on_cover(const QString& url, int radius, const QPixmap& picture);
    void _on_item_clicked(QListWidgetItem* item);
    void _on_rows_moved();
    void _set_hovered(const QModelIndex& index);

    CoverProvider* _covers;
    QString _liked_icon;
    QVBoxLayout* _liked_slot = nullptr;
    SidebarItem* _liked_item = nullptr;
    QListWidget* _list = nullptr;
    SidebarItemDelegate* _delegate = nullptr;
    PlaylistsSection* _playlists = nullptr;
    bool _rebuilding = false;
    std::vector<SidebarEntry> _entries; // what the list was last filled with
    // Covers still to arrive: (URL, radius) -> the rows showing it.
    QHash<QPair<QString, int>, QList<QPersistentModelIndex>> _waiting;
};

} // namespace tavrin::ui

Q_DECLARE_METATYPE(tavrin::ui::SidebarEntry)
