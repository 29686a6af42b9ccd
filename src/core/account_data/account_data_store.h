#pragma once

// The signed-in account's own data: liked tracks, followed artists, saved albums and their
// order in the library panel. The lists live here, on the interface thread; a local copy per
// login (one JSON file in the player-data folder) shows them at once at start, and the server
// keeps the record that follows the account to other machines.
//
// What the listener changes is kept as operations (see account_operations.h) until the server
// confirms it, in memory and in the local copy, so that a change survives a crash, a closed lid
// or a server that is away. A save sends the server's record with these operations laid over
// it, naming the revision of that record; when another machine saved meanwhile the server
// refuses it with its newer record, the operations are laid over that one and the save goes
// again. So two machines that change different things both keep their change.
//
// Nothing is sent before the server's record has been heard this session (a start with an old
// local copy never overwrites what other machines did), and a save is sent only when there is
// an operation to send. Saves go out one at a time; when the server cannot be reached they are
// tried again after a growing pause (the server's record is loaded first when it was never
// heard), and the count of changes waiting is told to whoever shows it.
//
// A click on a heart costs the interface thread only the new list: the lists are kept as
// shared, unchanging values, so a save's snapshot shares them instead of copying thousands of
// likes, and the record is put together, written to the local copy and sent on threads of the
// store's own (the local copy by a writer that always writes the newest snapshot).

#include "core/net/cancel_token.h"
#include "core/text/json_text.h"

#include <nlohmann/json.hpp>

#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class QThread;
class QTimer;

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
    // The local copy's key for the operations the server has not confirmed (older clients
    // ignore it and read the lists, which already show them).
    static constexpr const char* OPERATIONS_KEY = "pending_operations";
    // How older clients marked a local copy the server had not confirmed.
    static constexpr const char* LEGACY_UNCONFIRMED_KEY = "unconfirmed_change";

    // Without an account manager the store keeps its lists in memory only. `folder` empty: no
    // local copy. `settings` supplies the synchronised settings of each record (may be null).
    AccountDataStore(std::shared_ptr<AccountManager> accounts, QString folder, SettingsStore* settings,
                     QObject* parent = nullptr);
    ~AccountDataStore() override;

    const Json& liked_tracks() const { return *_lists[LIKED]; }
    const Json& subscriptions() const { return *_lists[FOLLOWED]; }
    const Json& album_subscriptions() const { return *_lists[SAVED]; }
    const Json& follow_order() const { return *_lists[ORDER]; }

    // The local copy of the login this store was made for: "<login>.json", or "_guest.json"
    // without one. Fixed at construction: a store serves one sign-in, and a save that runs
    // after the sign-out must not land in another account's file.
    const QString& local_copy_path() const { return _local_copy_path; }
    // The local copy as a JSON object, as it is on disk once the writes asked for have ended;
    // anything else (missing, unreadable, not an object) is an empty object.
    Json read_local_copy() const;
    // Applies the local copy: its lists and settings become the state in memory, and its
    // operations the ones waiting for the server. False when there is no usable copy (nothing
    // changes then).
    bool apply_local_copy();
    // Written at once, through a temporary file renamed over the old one. False on failure.
    bool write_local_copy(const Json& record, const Json& operations = Json::array()) const;
    // Waits until the local copy holds the last snapshot posted; false when the deadline came
    // first.
    bool flush_local_copy(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever)) const;
    // Deletes the local copy (clearing the caches). Changes the server has not confirmed are
    // written again at once: they exist nowhere else.
    void clear_local_copy();

    // The changes made here that the server has not confirmed yet.
    int waiting_changes() const { return int(_operations.size()); }
    const Json& operations() const { return _operations; }
    // The revision of the server's record the waiting changes are laid over (none before the
    // server was heard, or from a server without revisions).
    std::optional<long long> revision() const { return _revision; }

    // The synchronised record of the lists and settings now in memory.
    Json record() const;
    // The synchronised settings of the record last applied, with the changes made here.
    const Json& app_settings() const { return _app_settings; }
    // A record from the server (or one standing for it): the waiting changes are laid over it
    // and the result becomes the lists and settings in memory (and the local copy). An empty or
    // non-object record changes nothing (false).
    bool apply_record(Json record);

    // The library panel's order as the panel last settled it (stale keys dropped, missing ones
    // appended). Kept in memory only, without a signal: it travels with the next save.
    void set_follow_order(Json order);

    // A change the listener made (an operation of account_operations.h): laid over the lists in
    // memory, kept until the server confirms it, written to the local copy and, when `send`,
    // sent. `lists` (record keys to lists) are the caller's own result of the operation, taken
    // as they are when given: a heart click has worked out the new likes already.
    void change(Json operation, Json lists = Json::object(), bool send = true);
    // Sends the waiting changes (once the server's record has been heard; nothing when none).
    void send();
    // Loads the server's record in the background; `loaded` brings it.
    void fetch();
    bool saving() const { return _save_thread != nullptr; }
    bool fetching() const { return _fetch_thread != nullptr; }
    // The pause before the first try after a failure, doubled at each further one up to `max_ms`.
    void set_retry_delays(int first_ms, int max_ms);

    // Waits for the save in flight and the ones after it until `deadline`, then cancels what
    // still runs (and the load) and joins; the local copy's last write is waited for in any
    // case (it is this machine's only record of a change the server did not get). True when
    // nothing was left waiting for the server.
    bool drain(QDeadlineTimer deadline);

signals:
    // The lists were replaced.
    void lists_changed();
    // The server's record was loaded and applied with this machine's waiting changes laid over
    // it (`applied` false: nothing could be loaded, or what came was older than what is known).
    void loaded(bool applied);
    // A save reached its end; `ok` when the server stored it.
    void saved(bool ok);
    // The number of changes waiting for the server changed, or whether it could be reached.
    void waiting_changed(int changes, bool server_away);

private:
    struct Snapshot;
    using SnapshotPtr = std::shared_ptr<const Snapshot>;
    using ListPtr = std::shared_ptr<const Json>;
    // The four lists, in the order of RECORD_KEYS.
    enum List { LIKED, FOLLOWED, SAVED, ORDER, LIST_COUNT };
    using Lists = std::array<ListPtr, LIST_COUNT>;
    struct Outcome;

    SnapshotPtr _snapshot() const;
    std::vector<ListPtr> _take_lists(Json& record);
    void _post_local_copy(std::vector<ListPtr> replaced = {});
    void _start_save();
    void _on_save_finished();
    void _settle_save(const Outcome& outcome);
    void _on_fetched(const Outcome& outcome);
    void _retry_later();
    void _on_retry();
    void _tell_waiting();
    QThread* _finish(QThread* thread, QDeadlineTimer deadline);

    std::shared_ptr<AccountManager> _accounts;
    QString _folder;
    QString _local_copy_path;
    QString _server_url;
    SettingsStore* _settings;
    std::shared_ptr<ResultHandoff> _handoff;
    Lists _lists;
    Json _app_settings = Json::object(); // the record's synchronised settings, changes laid over
    Json _operations = Json::array();    // waiting for the server, oldest first, each with "seq"
    long long _next_seq = 1;
    std::optional<long long> _revision;
    bool _heard = false; // the server's record was applied this session
    bool _server_away = false;
    bool _quiet = false;                       // closing: nothing more is told
    std::unique_ptr<LatestFileWriter> _writer; // started with the first write

    QThread* _save_thread = nullptr;
    long long _sent_through = 0; // the last operation the save under way carries
    std::shared_ptr<Outcome> _save_outcome;
    int _conflicts_in_row = 0;
    QTimer* _retry = nullptr;
    int _first_retry_ms = 2000;
    int _max_retry_ms = 60000;
    int _retry_ms = 0;
    net::CancelPtr _cancel = net::CancelToken::make();
    QThread* _fetch_thread = nullptr;
    bool _closed = false;
};

} // namespace tavrin
