/*
 * Keeps the server's playlists in `_server` and `_order`, and the edits made here in `_pending` (a
 * JSON array of operations). A playlist is shown as the server's copy with the pending operations
 * that target it replayed over it. Only one request runs at a time (`_thread`): a list, the read
 * of one playlist, or the front pending edit. Its result is posted back through the handoff to
 * `_on_reply`, which settles it, saves the local copy and starts whatever waited. Status 0, any
 * 5xx and 429 mark the server away and arm a single-shot retry.
 */
#include "core/playlists/playlist_sync.h"

#include "core/accounts/account_manager.h"
#include "core/threads/result_handoff.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace tavrin {

namespace {

// Seconds given to each ask_signed_in call.
constexpr double TIMEOUT_S = 20.0;
// Another machine keeps winning the race: give up for now, try again later.
constexpr int MOST_CONFLICTS = 5;

} // namespace

// One request's kind, target and result; `status` stays 0 on an error, an exception or a cancel.
// For an edit, `body` carries the request plus `_route` until the worker strips it, and then holds
// the server's answer.
struct PlaylistSync::Reply {
    enum Kind { list, get, op } kind = list;
    qint64 id = 0;
    int status = 0; // 0: no answer
    Json body = Json::object();
};

PlaylistSync::PlaylistSync(std::shared_ptr<AccountManager> accounts, QString local_copy, QObject* parent)
    : QObject(parent), _accounts(std::move(accounts)), _local_copy(std::move(local_copy)),
      _handoff(ResultHandoff::to(this)) {}

PlaylistSync::~PlaylistSync() {
    // The worker is cancelled and joined (up to two seconds) before the handoff is closed.
    shutdown(QDeadlineTimer(2000));
    _handoff->close();
}

std::vector<Playlist> PlaylistSync::playlists() const {
    std::vector<Playlist> out;
    // Ids whose playlist a pending delete hides are skipped.
    for (const qint64 id : _order)
        if (auto p = playlist(id)) out.push_back(std::move(*p));
    return out;
}

std::optional<Playlist> PlaylistSync::playlist(qint64 id) const {
    std::optional<Playlist> shown;
    if (const auto it = _server.find(id); it != _server.end()) shown = it->second;
    // Operations are replayed oldest first. A delete hides the playlist at once, and operations
    // after it are not looked at. A create starts from an empty playlist with this id and drops
    // the server's copy. Operations on an id that is neither on the server nor created leave
    // nothing to show.
    for (const Json& op : _pending) {
        if (playlist_ops::target(op) != id) continue;
        const std::string kind = op.value("op", "");
        if (kind == "delete") return std::nullopt;
        if (kind == "create") {
            shown = Playlist();
            shown->id = id;
        }
        if (shown) playlist_ops::apply(*shown, op, _describe);
    }
    return shown;
}

qint64 PlaylistSync::create(const QString& name, const QStringList& urls) {
    // Local ids count down from -1 (-1, -2, …) and so never meet server ids, which are kept only
    // when positive. Putting the id in `_order` at once lets playlists() list it.
    const qint64 id = _next_local--;
    _order.push_back(id);
    _change(playlist_ops::create(id, name, urls));
    return id;
}

void PlaylistSync::rename(qint64 id, const QString& name) {
    _change(playlist_ops::rename(id, name));
}

void PlaylistSync::add(qint64 id, const QStringList& urls, qint64 before) {
    if (!urls.isEmpty()) _change(playlist_ops::add(id, urls, before));
}

void PlaylistSync::remove(qint64 id, const std::vector<qint64>& entries) {
    if (!entries.empty()) _change(playlist_ops::remove(id, entries));
}

void PlaylistSync::reorder(qint64 id, const std::vector<qint64>& entries, qint64 before) {
    if (!entries.empty()) _change(playlist_ops::reorder(id, entries, before));
}

void PlaylistSync::erase(qint64 id) {
    _change(playlist_ops::erase(id));
}

// After shutdown, edits are dropped, not even saved. The operation is queued and written to disk
// before any signal or send, so it survives a crash. A delete sends no playlist_changed, because
// the id no longer shows a playlist. `_send` only starts when no request runs and the list was
// heard.
void PlaylistSync::_change(Json op) {
    if (_closed) return;
    const qint64 id = playlist_ops::target(op);
    const bool deleting = op.value("op", "") == "delete";
    _pending.push_back(std::move(op));
    _write_local_copy();
    if (deleting)
        emit playlists_changed();
    else {
        emit playlist_changed(id);
        emit playlists_changed();
    }
    emit waiting_changed(waiting_changes(), _away);
    _send();
}

void PlaylistSync::refresh() {
    if (!_accounts || _closed) return;
    // While a request runs, the wish is only remembered; _on_reply issues it when the reply comes.
    if (_thread) {
        _want_list = true;
        return;
    }
    _want_list = false;
    _run("playlists list", [](Reply& reply) { reply.kind = Reply::list; });
}

void PlaylistSync::open(qint64 id) {
    // Only a positive server id can be read. An id already waiting is not queued twice.
    if (!_accounts || _closed || id <= 0) return;
    if (_thread) {
        if (std::find(_want_open.begin(), _want_open.end(), id) == _want_open.end()) _want_open.push_back(id);
        return;
    }
    std::erase(_want_open, id);
    _run("playlist read", [id](Reply& reply) {
        reply.kind = Reply::get;
        reply.id = id;
    });
}

void PlaylistSync::_send() {
    // Nothing goes before the list was heard: an edit of a playlist deleted elsewhere meanwhile
    // is then known for what it is.
    if (!_accounts || _closed || _thread || !_heard || _pending.empty()) return;
    // Only the front operation is sent, as a copy. It stays in `_pending` until its reply is
    // settled, so a retry sends the same operation again.
    Json op = _pending.front();
    const qint64 id = playlist_ops::target(op);
    const std::string kind = op.value("op", "");
    std::optional<qint64> base;
    // A base revision is sent only for a playlist the server listed with a positive revision; a
    // playlist made here and still unconfirmed has none.
    if (const auto it = _server.find(id); it != _server.end() && it->second.revision > 0)
        base = it->second.revision;
    // The body is built here, on the caller's thread. Reply has no field for the route, so the
    // route travels inside the body under `_route`.
    _run("playlist edit", [op = std::move(op), id, kind, base](Reply& reply) {
        reply.kind = Reply::op;
        reply.id = id;
        Json body = Json::object();
        std::string route;
        if (kind == "create") {
            route = "/playlists/create";
            body["name"] = op.value("name", "");
            body["tracks"] = op.value("tracks", Json::array());
        } else {
            body["id"] = id;
            if (base) body["base_revision"] = *base;
            if (kind == "rename") {
                route = "/playlists/rename";
                body["name"] = op.value("name", "");
            } else if (kind == "add" || kind == "reorder") {
                route = kind == "add" ? "/playlists/add" : "/playlists/reorder";
                if (kind == "add") body["tracks"] = op.value("tracks", Json::array());
                if (kind == "reorder") body["entries"] = op.value("entries", Json::array());
                // `before` is copied as the operation holds it, or null when it is absent.
                body["before"] = op.value("before", Json());
            } else if (kind == "remove") {
                route = "/playlists/remove";
                body["entries"] = op.value("entries", Json::array());
            } else if (kind == "delete") {
                route = "/playlists/delete";
            }
        }
        reply.body = std::move(body);
        reply.body["_route"] = route;
    });
}

// `prepare` runs on the caller's thread before the worker starts. The worker holds its own shared
// pointers to the accounts, the handoff and the cancel token.
void PlaylistSync::_run(const char* thread_name, std::function<void(Reply&)> prepare) {
    auto reply = std::make_shared<Reply>();
    prepare(*reply);
    _thread = QThread::create([accounts = _accounts, handoff = _handoff, cancel = _cancel, reply, this] {
        std::optional<AccountManager::AccountAnswer> answer;
        try {
            if (reply->kind == Reply::list)
                answer = accounts->ask_signed_in("/playlists/list", Json::object(), TIMEOUT_S, cancel);
            else if (reply->kind == Reply::get)
                answer =
                    accounts->ask_signed_in("/playlists/get", Json{{"id", reply->id}}, TIMEOUT_S, cancel);
            else {
                Json body = reply->body;
                const std::string route = body.value("_route", "");
                body.erase("_route");
                if (!route.empty()) answer = accounts->ask_signed_in(route.c_str(), body, TIMEOUT_S, cancel);
            }
        } catch (...) {
            answer.reset();
        }
        // A status counts only for an answer without an error; the body becomes the answer's
        // object, or an empty one.
        reply->status = answer && answer->error.empty() ? answer->status : 0;
        reply->body = answer && answer->body.is_object() ? answer->body : Json::object();
        // _on_reply runs on the handoff's side, not on the worker.
        handoff->post([this, reply] { _on_reply(*reply); });
    });
    _thread->setObjectName(QString::fromLatin1(thread_name));
    _thread->start();
}

void PlaylistSync::_on_reply(const Reply& reply) {
    // The worker posts its reply as its last step, so this wait is short. Clearing `_thread` is
    // what lets the next request start.
    if (_thread) {
        _thread->wait();
        delete _thread;
        _thread = nullptr;
    }
    // A reply that arrives after shutdown is dropped.
    if (_closed) return;
    _settle(reply);
    _write_local_copy();
    emit waiting_changed(waiting_changes(), _away);
    // While the server is away nothing more is started; the retry timer resumes.
    if (_away) return _retry_later();
    // The list asked for while the request ran goes first, then the edits, then the playlists
    // opened meanwhile.
    if (std::exchange(_want_list, false)) return refresh();
    _send();
    // Reached only when _send started nothing, because no edit was waiting or the list was not yet
    // heard.
    if (!_thread && !_want_open.empty()) open(_want_open.front());
}

void PlaylistSync::_settle(const Reply& reply) {
    const int status = reply.status;
    // An away answer leaves the front operation queued, to be sent again.
    _away = status == 0 || status >= 500 || status == 429;
    if (_away) return;
    if (reply.kind == Reply::list) {
        // A list answer other than 200 changes nothing and does not set `_heard`.
        if (status != 200) return;
        std::map<qint64, Playlist> fresh;
        std::vector<qint64> order;
        for (const Json& item : reply.body.value("playlists", Json::array())) {
            Playlist p = playlist_from_json(item);
            if (p.id <= 0) continue;
            // Tracks read before stay while the playlist has not changed.
            if (const auto it = _server.find(p.id); it != _server.end() && it->second.revision == p.revision)
                p = it->second;
            order.push_back(p.id);
            fresh.emplace(p.id, std::move(p));
        }
        // Playlists made here and not yet confirmed stay listed, after the server's.
        for (const qint64 id : _order)
            if (id < 0) order.push_back(id);
        // A playlist absent from the new list is dropped from `_server`.
        _server = std::move(fresh);
        _order = std::move(order);
        _heard = true;
        emit playlists_changed();
        return;
    }
    if (reply.kind == Reply::get) {
        // A read answer other than 200 is ignored.
        if (status == 200) {
            _server[reply.id] = playlist_from_json(reply.body);
            emit playlist_changed(reply.id);
        }
        return;
    }
    if (_pending.empty()) return;
    const Json op = _pending.front();
    const std::string kind = op.value("op", "");
    const qint64 id = playlist_ops::target(op);
    // The operation stays at the front. The stored playlist replaces `_server`'s copy, so the next
    // send uses its revision as its base and the replay shows the edit laid over it. Answers 1 to
    // 5 in a row resend at once through _on_reply; the sixth marks the server away and resets the
    // count.
    if (status == 409) {
        // Laid over the stored playlist and sent again, unless another machine keeps winning.
        const auto stored = reply.body.find("playlist");
        if (stored != reply.body.end() && stored->is_object()) _server[id] = playlist_from_json(*stored);
        if (++_conflicts <= MOST_CONFLICTS) return;
        _away = true; // try again after a pause
        _conflicts = 0;
        return;
    }
    // Any answer other than 409 ends the operation's turn: the count is reset and the operation
    // leaves the queue for good.
    _conflicts = 0;
    _pending.erase(_pending.begin());
    if (status == 200) {
        if (kind == "delete") {
            _server.erase(id);
            std::erase(_order, id);
            emit playlists_changed();
            return;
        }
        Playlist p = playlist_from_json(reply.body);
        // When the answer has no positive id, the signals name the id the operation targeted.
        const qint64 stored_id = p.id > 0 ? p.id : id;
        {
            if (kind == "create" && p.id > 0) {
                // Later edits of the playlist made here name it by its new id.
                for (Json& later : _pending)
                    if (playlist_ops::target(later) == id) later["playlist"] = p.id;
                // The new id takes the local one's place in `_order`, so the playlist keeps its
                // position.
                std::replace(_order.begin(), _order.end(), id, p.id);
                emit confirmed(id, p.id);
            }
            // An answer with no positive id leaves `_server` unchanged.
            if (p.id > 0) _server[p.id] = std::move(p);
        }
        emit playlists_changed();
        emit playlist_changed(stored_id);
        return;
    }
    if (status == 404) {
        // Deleted on another machine: what waits for it goes with it.
        std::erase_if(_pending.get_ref<Json::array_t&>(),
                      [&](const Json& o) { return playlist_ops::target(o) == id; });
        _server.erase(id);
        std::erase(_order, id);
        emit playlists_changed();
        return;
    }
    // 400, 401, 413: this edit can never land as it is.
    emit refused(QString::fromStdString(reply.body.value("error", "")));
    emit playlists_changed();
    emit playlist_changed(id);
}

void PlaylistSync::_retry_later() {
    if (_closed) return;
    // The timer is made once, on first need, and parented to this object. On expiry it asks for
    // the list again when the list was never heard, and otherwise resends the front edit.
    if (!_retry) {
        _retry = new QTimer(this);
        _retry->setSingleShot(true);
        connect(_retry, &QTimer::timeout, this, [this] {
            if (!_heard)
                refresh();
            else
                _send();
        });
    }
    // A timer that is already running is not restarted, so repeated away answers do not push the
    // retry later.
    if (!_retry->isActive()) _retry->start(_retry_ms);
}

// Saves the server's playlists, without their tracks, in `_order`'s order, together with the
// pending operations and the next local id. Local playlists are not in `_server` and are skipped
// here; their create operations are saved in `pending`.
void PlaylistSync::_write_local_copy() const {
    if (_local_copy.isEmpty()) return;
    Json playlists = Json::array();
    for (const qint64 id : _order)
        if (const auto it = _server.find(id); it != _server.end()) {
            Playlist summary = it->second;
            summary.has_tracks = false; // the tracks come from the server again
            summary.tracks.clear();
            playlists.push_back(playlist_to_json(summary));
        }
    const Json copy = {{"playlists", playlists}, {"pending", _pending}, {"next_local", _next_local}};
    // The folder is made first, because QSaveFile cannot create it.
    QDir().mkpath(QFileInfo(_local_copy).absolutePath());
    QSaveFile file(_local_copy);
    // A file that cannot be opened is skipped without a report. QSaveFile keeps the old file until
    // commit succeeds.
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(QByteArray::fromStdString(copy.dump(2)));
    file.commit();
}

// Replaces the in-memory state from the file. When the file is missing or does not parse as a JSON
// object, the state is left untouched and false is returned.
bool PlaylistSync::apply_local_copy() {
    QFile file(_local_copy);
    if (_local_copy.isEmpty() || !file.open(QIODevice::ReadOnly)) return false;
    // Parsing with exceptions off gives a discarded value for bad text, which fails the object
    // check.
    const Json copy = Json::parse(file.readAll().toStdString(), nullptr, false);
    if (!copy.is_object()) return false;
    _server.clear();
    _order.clear();
    for (const Json& item : copy.value("playlists", Json::array())) {
        Playlist p = playlist_from_json(item);
        if (p.id <= 0) continue;
        _order.push_back(p.id);
        _server.emplace(p.id, std::move(p));
    }
    _pending = Json::array();
    for (const Json& op : copy.value("pending", Json::array()))
        if (op.is_object()) _pending.push_back(op);
    // The next local id is at most -1, then lowered below every local create id still waiting.
    // Example: a stored -3 and a pending create of -5 give -6.
    _next_local = std::min<qint64>(-1, copy.value("next_local", qint64(-1)));
    for (const Json& op : _pending)
        if (op.value("op", "") == "create" && playlist_ops::target(op) < 0) {
            // Playlists made here are listed after the server's, in the order of their creates.
            _order.push_back(playlist_ops::target(op));
            _next_local = std::min(_next_local, playlist_ops::target(op) - 1);
        }
    emit playlists_changed();
    emit waiting_changed(waiting_changes(), _away);
    return true;
}

// Only the first call does anything. The cancel token aborts the request in flight. A worker that
// outlives the deadline deletes itself when it finishes. `_thread` is cleared, so a reply that
// comes later finds the store closed and is dropped.
void PlaylistSync::shutdown(QDeadlineTimer deadline) {
    if (_closed) return;
    _closed = true;
    if (_retry) _retry->stop();
    _cancel->cancel();
    if (QThread* thread = std::exchange(_thread, nullptr)) {
        if (thread->wait(deadline))
            delete thread;
        else
            connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    }
}

} // namespace tavrin
