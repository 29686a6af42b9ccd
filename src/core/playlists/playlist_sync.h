#pragma once

// The account's playlists on this machine, kept in step with the server. What the listener
// changes is an operation (see playlist.h), shown at once, kept in a local copy until the
// server confirms it (so an edit made offline, or before a crash, is sent later) and sent one
// at a time, each naming the revision of the playlist it was laid over. When another machine
// changed the playlist meanwhile the server refuses it with the stored playlist: the operation
// is laid over that and sent again. An operation the server can never take (a bad name, a
// playlist grown too long, one deleted elsewhere) is dropped and told.

#include "core/net/cancel_token.h"
#include "core/playlists/playlist.h"

#include <QDeadlineTimer>
#include <QObject>

#include <map>
#include <memory>
#include <optional>

class QThread;
class QTimer;

namespace tavrin {

class AccountManager;
class ResultHandoff;

class PlaylistSync : public QObject {
    Q_OBJECT
public:
    // `local_copy`: the file that keeps the playlists and the edits waiting (empty: none).
    PlaylistSync(std::shared_ptr<AccountManager> accounts, QString local_copy, QObject* parent = nullptr);
    ~PlaylistSync() override;

    // The playlists as shown: the server's with the edits waiting laid over, oldest first.
    std::vector<Playlist> playlists() const;
    // One of them, or nothing.
    std::optional<Playlist> playlist(qint64 id) const;
    int waiting_changes() const { return int(_pending.size()); }

    // What is known of a track added here until the server answers (title, duration).
    void set_describe(std::function<PlaylistTrack(const QString& url)> describe) {
        _describe = std::move(describe);
    }
    void set_retry_delay(int ms) { _retry_ms = ms; }

    // Loads the list of playlists; then the edits waiting are sent.
    void refresh();
    // Loads one playlist whole (its tracks).
    void open(qint64 id);

    // Edits. `create` gives the new playlist's id here (negative until the server confirms it;
    // `confirmed` tells the id it then gets).
    qint64 create(const QString& name, const QStringList& urls = {});
    void rename(qint64 id, const QString& name);
    void add(qint64 id, const QStringList& urls, qint64 before = 0);
    void remove(qint64 id, const std::vector<qint64>& entries);
    void reorder(qint64 id, const std::vector<qint64>& entries, qint64 before = 0);
    void erase(qint64 id);

    // Reads the local copy (at start, before the server is heard). False without a usable one.
    bool apply_local_copy();
    // Stops: the request in flight is cancelled and joined by `deadline`.
    void shutdown(QDeadlineTimer deadline);

signals:
    void playlists_changed();
    void playlist_changed(qint64 id);
    // A playlist made here got its id on the server.
    void confirmed(qint64 local_id, qint64 id);
    void waiting_changed(int changes, bool server_away);
    // An edit the server refused for good; `reason` is the server's.
    void refused(const QString& reason);

private:
    struct Reply;
    void _change(Json op);
    void _send();
    void _on_reply(const Reply& reply);
    void _write_local_copy() const;
    void _run(const char* thread_name, std::function<void(Reply&)> work);
    void _settle(const Reply& reply);
    void _retry_later();

    std::shared_ptr<AccountManager> _accounts;
    QString _local_copy;
    std::shared_ptr<ResultHandoff> _handoff;
    net::CancelPtr _cancel = net::CancelToken::make();
    std::function<PlaylistTrack(const QString&)> _describe;
    std::map<qint64, Playlist> _server; // as the server last said, by id; in the order made
    std::vector<qint64> _order;         // ids as the server lists them, then those made here
    Json _pending = Json::array();      // oldest first
    qint64 _next_local = -1;
    QThread* _thread = nullptr;
    bool _want_list = false;
    std::vector<qint64> _want_open; // asked for while another request ran
    bool _heard = false;
    bool _away = false;
    bool _closed = false;
    int _conflicts = 0;
    int _retry_ms = 5000;
    QTimer* _retry = nullptr;
};

} // namespace tavrin
