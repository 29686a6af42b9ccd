#pragma once

// The signed-in account's own data: liked tracks, followed artists, saved albums and their
// order in the library panel. The lists live here, on the interface thread; a local copy per
// login (one JSON file in the player-data folder) shows them at once at start, and the server
// keeps the record that follows the account to other machines.
//
// Every save sends the whole synchronised record (the four lists and the settings that travel),
// never a difference. Saves go out one at a time: a newer snapshot replaces one that is still
// waiting, so the last change made is the last one the server stores. Loads and saves run on
// threads of the store's own; drain() waits for the saves at close within a deadline and
// cancels what is still in flight after it.
//
// A click on a heart costs the interface thread only the new list: the lists are kept as
// shared, unchanging values, so a save's snapshot shares them instead of copying thousands of
// likes, and the record is put together, written to the local copy and sent on threads of the
// store's own (the local copy by a writer that always writes the newest snapshot).
//
// A change the server has not confirmed yet (made offline, or whose save failed or is still
// under way) is marked in the local copy with an extra key that older clients ignore. While the
// mark is set, the local state wins over a record arriving from the server, which may well be
// older, and is sent again; the mark clears when a save of the newest state is confirmed. So a
// like made with the server down survives the next start and reaches the server then.

#include "core/net/cancel_token.h"
#include "core/text/json_text.h"

#include <nlohmann/json.hpp>

#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class QThread;

namespace tavrin {

class AccountManager;
class LatestFileWriter;
class ResultHandoff;
class SettingsStore;

class AccountDataStore : public QObject {
    Q_OBJECT
public:
    static constexpr int DRAIN_MS = 2000;
    // The keys of the synchronised record, in their order.
    static constexpr const char* RECORD_KEYS[] = {"liked_tracks", "subscriptions", "album_subscriptions",
                                                  "follow_order", "app_settings"};

    // Without an account manager the store keeps its lists in memory only. `folder` empty: no
    // local copy. `settings` supplies the synchronised settings of each record (may be null).
    AccountDataStore(std::shared_ptr<AccountManager> accounts, QString folder, SettingsStore* settings,
                     QObject* parent = nullptr);
    ~AccountDataStore() override;

    const Json& liked_tracks() const { return *_lists[LIKED]; }
    const Json& subscriptions() const { return *_lists[FOLLOWED]; }
    const Json& album_subscriptions() const { return *_lists[SAVED]; }
    const Json& follow_order() const { return *_lists[ORDER]; }

    // The key of the local copy that marks a change the server has not confirmed.
    static constexpr const char* UNCONFIRMED_KEY = "unconfirmed_change";

    // The local copy of the login this store was made for: "<login>.json", or "_guest.json"
    // without one. Fixed at construction: a store serves one sign-in, and a save that runs
    // after the sign-out must not land in another account's file.
    const QString& local_copy_path() const { return _local_copy_path; }
    // The local copy as a JSON object, as it is on disk once the writes asked for have ended
    // (mark included); anything else (missing, unreadable, not an object) is an empty object.
    Json read_local_copy() const;
    // Reads the local copy for applying it: notes its mark (a change the server has not
    // confirmed) and returns the record without it.
    Json load_local_copy();
    // Written at once, through a temporary file renamed over the old one. False on failure.
    bool write_local_copy(const Json& record, bool unconfirmed = false) const;
    // Waits until the local copy holds the last save's snapshot; false when the deadline came
    // first.
    bool flush_local_copy(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever)) const;
    // Deletes the local copy (clearing the caches). A change the server has not confirmed is
    // sent again at once, which writes a fresh copy: it exists nowhere else.
    void clear_local_copy();
    // The state in memory holds a change the server has not confirmed.
    bool unconfirmed() const { return _unconfirmed; }

    // The synchronised record of the lists and settings now in memory.
    Json record() const;
    // Replaces the four lists by the record's (a key that is missing or not a list gives an
    // empty list). An empty or non-object record changes nothing and returns false.
    bool apply_lists(const Json& record);

    // The library panel's order as the panel last settled it (stale keys dropped, missing ones
    // appended). Kept in memory only, without a signal: it travels with the next save.
    void set_follow_order(Json order);

    // Queues the record, with `updates` laid over it, for the local copy (written in the
    // background, newest first) and for the server. The record is a snapshot: later changes do
    // not reach this save. Lists in `updates` (a like, a follow, a new order) become the lists
    // in memory first.
    void save(Json updates = Json::object());
    // Loads the server's record in the background; `loaded` brings it, or an empty object when
    // nothing could be loaded or the local state holds a change the server has not confirmed
    // (which is then sent again).
    void fetch();
    bool saving() const { return _save_thread != nullptr; }
    bool fetching() const { return _fetch_thread != nullptr; }

    // Waits for the save in flight and the one queued after it until `deadline`, then cancels
    // what still runs (and the load) and joins; the local copy's last write is waited for in
    // any case (it is this machine's only record of a change the server did not get). True
    // when every save ended before the deadline.
    bool drain(QDeadlineTimer deadline);

signals:
    // The lists were replaced.
    void lists_changed();
    // The server's record to apply (an empty object: nothing to apply).
    void loaded(const Json& record);
    // A save reached its end; `ok` when the server stored it.
    void saved(bool ok);

private:
    struct Snapshot;
    using SnapshotPtr = std::shared_ptr<const Snapshot>;
    using ListPtr = std::shared_ptr<const Json>;
    // The four lists, in the order of RECORD_KEYS.
    enum List { LIKED, FOLLOWED, SAVED, ORDER, LIST_COUNT };
    using Lists = std::array<ListPtr, LIST_COUNT>;

    SnapshotPtr _snapshot(Json updates) const;
    void _post_local_copy(SnapshotPtr snapshot, bool unconfirmed, std::vector<ListPtr> replaced = {});
    void _start_save(SnapshotPtr snapshot);
    void _on_save_finished(bool ok);
    void _on_fetched(const Json& record);
    void _settle_save(bool ok);
    QThread* _finish(QThread* thread, QDeadlineTimer deadline);

    std::shared_ptr<AccountManager> _accounts;
    QString _folder;
    QString _local_copy_path;
    SettingsStore* _settings;
    std::shared_ptr<ResultHandoff> _handoff;
    Lists _lists;
    std::unique_ptr<LatestFileWriter> _writer; // started with the first write

    QThread* _save_thread = nullptr;
    SnapshotPtr _in_flight; // the snapshot of the save under way
    std::shared_ptr<std::atomic<bool>> _save_outcome;
    SnapshotPtr _queued_save;
    bool _unconfirmed = false;
    net::CancelPtr _cancel = net::CancelToken::make();
    QThread* _fetch_thread = nullptr;
    bool _closed = false;
};

} // namespace tavrin
