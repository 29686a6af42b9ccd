#pragma once

// Connects the library panel's playlists to the account's playlists: the rows follow the
// playlists, "+" asks for a name and makes one, the menu renames or deletes (after asking), and
// a click opens the playlist: `open_album` brings it as an album of the library's tracks for
// the playlist page, and `refreshed_album` again each time it changes (its tracks read, an edit
// here or elsewhere); `closed` tells that the open one was deleted.

#include "core/library/records.h"
#include "core/text/json_text.h"

#include <QObject>

#include <functional>
#include <memory>

class QMenu;
class QWidget;

namespace tavrin {
class LibraryManager;
class PlaylistSync;
class SettingsStore;
} // namespace tavrin

namespace tavrin::ui {

class PlaylistsSection;

class PlaylistsPresenter : public QObject {
    Q_OBJECT
public:
    PlaylistsPresenter(PlaylistSync* playlists, std::shared_ptr<LibraryManager> library,
                       PlaylistsSection* section, QWidget* dialog_parent, QObject* parent = nullptr);

    // The order the listener drags the playlists into is kept in the settings that travel with
    // the account ("playlists_order", the ids top to bottom): it is how this listener likes the
    // panel, not an edit of any playlist, so it goes where the panel's other order goes and
    // follows the listener to their other machines.
    void keep_order_in(SettingsStore* settings);
    // Asks for a file to read (`save` false) or write (`save` true, `suggested` the name
    // offered); empty when the listener cancels. The file dialogs by default; tests answer here.
    using FileChooser = std::function<QString(QWidget* parent, bool save, const QString& suggested)>;
    void set_file_chooser(FileChooser chooser) { _choose_file = std::move(chooser); }
    // Shows a message (`warning`: something failed); a message box by default.
    using Notice =
        std::function<void(QWidget* parent, const QString& title, const QString& text, bool warning)>;
    void set_notice(Notice notice) { _notice = std::move(notice); }

    // Reads an .m3u/.m3u8 file, matches it to the library and makes a playlist of what matched,
    // named after the file; tells what did not match. The playlist's id, 0 when nothing was made.
    qint64 import_file(const QString& path);
    // Writes the playlist as .m3u8 to `path`; false (and told) when it cannot be written.
    bool export_to(qint64 id, const QString& path);
    // Opens a playlist: shown at once with the tracks known, again when they are read.
    void open(qint64 id);
    // The playlist open on the page (0: none).
    qint64 open_id() const { return _open; }
    // Makes a playlist named `name` (trimmed; nothing when empty) and opens it.
    void create(const QString& name);
    // Asks which playlist `urls` go to (a menu of the playlists and "Новый плейлист…") and
    // adds them there.
    void ask_add(const QStringList& urls);
    // The menu ask_add shows, for the render program and tests; the caller owns it.
    QMenu* make_add_menu(const QStringList& urls);

signals:
    void open_album(const tavrin::AlbumPtr& album);
    void refreshed_album(const tavrin::AlbumPtr& album);
    void closed(qint64 id);

private:
    void _refill();
    void _on_changed(qint64 id);
    tavrin::AlbumPtr _album_of(qint64 id) const;
    void _ask_name();
    void _ask_rename(qint64 id);
    void _ask_delete(qint64 id);
    void _apply_order(const Json& ids);
    void _ask_import();
    void _ask_export(qint64 id);

    PlaylistSync* _playlists;
    std::shared_ptr<LibraryManager> _library;
    PlaylistsSection* _section;
    QWidget* _dialog_parent;
    SettingsStore* _settings = nullptr;
    FileChooser _choose_file;
    Notice _notice;
    qint64 _export_when_read = 0; // a playlist to export once its tracks are read
    qint64 _open = 0;
};

} // namespace tavrin::ui
