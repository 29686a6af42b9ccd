/*
 * Loads the user's most played albums from the account's server on a worker thread and publishes
 * them as an immutable snapshot. refresh() starts one load at a time; a request made while one
 * runs is remembered in _again and run after it. _on_loaded() joins the thread, keeps a successful
 * result and emits loaded(). shutdown() cancels and stops accepting work.
 */
#include "core/history/server_played_albums.h"

#include "core/accounts/account_manager.h"
#include "core/threads/result_handoff.h"

#include <QThread>

namespace tavrin {

// A fixed list handed out as the current snapshot; albums() returns it by value.
class ServerPlayedAlbums::List : public PlayedAlbums {
public:
    explicit List(std::vector<ListenedAlbum> albums) : _albums(std::move(albums)) {}
    std::vector<ListenedAlbum> albums() const override { return _albums; }

private:
    std::vector<ListenedAlbum> _albums;
};

ServerPlayedAlbums::ServerPlayedAlbums(std::shared_ptr<AccountManager> accounts, QObject* parent)
    : QObject(parent), _accounts(std::move(accounts)), _handoff(ResultHandoff::to(this)) {}

ServerPlayedAlbums::~ServerPlayedAlbums() {
    shutdown(QDeadlineTimer(1000));
    _handoff->close();
}

void ServerPlayedAlbums::refresh() {
    if (!_accounts || _closed) return;
    // Several refreshes during one load collapse into a single follow-up load.
    if (_thread) {
        _again = true;
        return;
    }
    _thread = QThread::create([accounts = _accounts, handoff = _handoff, cancel = _cancel, this] {
        const auto answer = accounts->ask_signed_in("/history/top", {{"limit", LIMIT}}, 10.0, cancel);
        std::shared_ptr<const PlayedAlbums> albums;
        if (answer && answer->error.empty() && answer->status == 200) {
            std::vector<ListenedAlbum> list;
            // A missing "albums" key reads as an empty list. Missing fields take empty or zero
            // defaults, and an item without an album title is skipped.
            const Json& items = answer->body.value("albums", Json::array());
            for (const Json& item : items) {
                if (!item.is_object()) continue;
                ListenedAlbum album;
                album.artist_name = QString::fromStdString(item.value("artist", ""));
                album.album_id = QString::fromStdString(item.value("album_id", ""));
                album.album_title = QString::fromStdString(item.value("album", ""));
                album.last_played = item.value("last_played", qint64(0));
                album.plays = int(item.value("plays", 0));
                if (!album.album_title.isEmpty()) list.push_back(std::move(album));
            }
            // albums stays null on any failure, which _on_loaded() reads as "keep the old list".
            albums = std::make_shared<const List>(std::move(list));
        }
        handoff->post([this, albums] { _on_loaded(albums); });
    });
    _thread->setObjectName(QStringLiteral("history top"));
    _thread->start();
}

void ServerPlayedAlbums::_on_loaded(std::shared_ptr<const PlayedAlbums> albums) {
    // After shutdown() has taken the thread, this does nothing with it, and the _closed check
    // below stops the rest.
    if (_thread) {
        _thread->wait();
        delete _thread;
        _thread = nullptr;
    }
    if (_closed) return;
    // A failed load keeps what the last one brought.
    if (albums) {
        _current = std::move(albums);
        emit loaded();
    }
    if (std::exchange(_again, false)) refresh();
}

void ServerPlayedAlbums::shutdown(QDeadlineTimer deadline) {
    if (_closed) return;
    _closed = true;
    // Nobody waits for the answer any more.
    _cancel->cancel();
    // A thread that misses the deadline is left to delete itself when it finishes.
    if (QThread* thread = std::exchange(_thread, nullptr)) {
        if (thread->wait(deadline))
            delete thread;
        else
            connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    }
}

} // namespace tavrin
