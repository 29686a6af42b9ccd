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

#include "core/net/cancel_token.h"
#include "core/text/json_text.h"

#include <nlohmann/json.hpp>

#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QThread;

namespace tavrin {

class AccountManager;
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

    const Json& liked_tracks() const { return _liked_tracks; }
    const Json& subscriptions() const { return _subscriptions; }
    const Json& album_subscriptions() const { return _album_subscriptions; }
    const Json& follow_order() const { return _follow_order; }

    // The local copy of the active login: "<login>.json", or "_guest.json" without one.
    QString local_copy_path() const;
    // The local copy as a JSON object; anything else (missing, unreadable, not an object) is
    // an empty object.
    Json read_local_copy() const;
    // Written through a temporary file renamed over the old one. False on failure.
    bool write_local_copy(const Json& record) const;
    bool remove_local_copy() const;

    // The synchronised record of the lists and settings now in memory.
    Json record() const;
    // Replaces the four lists by the record's (a key that is missing or not a list gives an
    // empty list). An empty or non-object record changes nothing and returns false.
    bool apply_lists(const Json& record);

    // Writes the local copy at once and queues the record, with `updates` laid over it, for
    // the server. The record is a snapshot: later changes do not reach this save.
    void save(const Json& updates = Json::object());
    // Loads the server's record in the background; `loaded` brings it.
    void fetch();
    bool saving() const { return _save_thread != nullptr; }
    bool fetching() const { return _fetch_thread != nullptr; }

    // Waits for the save in flight and the one queued after it until `deadline`, then cancels
    // what still runs (and the load) and joins. True when every save ended before the deadline.
    bool drain(QDeadlineTimer deadline);

signals:
    // The lists were replaced.
    void lists_changed();
    // The server's record (an empty object when nothing could be loaded).
    void loaded(const Json& record);
    // A save reached its end; `ok` when the server stored it.
    void saved(bool ok);

private:
    void _start_save(Json record);
    void _on_save_finished(bool ok);
    QThread* _finish(QThread* thread, QDeadlineTimer deadline);

    std::shared_ptr<AccountManager> _accounts;
    QString _folder;
    SettingsStore* _settings;
    std::shared_ptr<ResultHandoff> _handoff;
    Json _liked_tracks = Json::array();
    Json _subscriptions = Json::array();
    Json _album_subscriptions = Json::array();
    Json _follow_order = Json::array();

    QThread* _save_thread = nullptr;
    std::optional<Json> _queued_save;
    net::CancelPtr _cancel = net::CancelToken::make();
    QThread* _fetch_thread = nullptr;
    bool _closed = false;
};

} // namespace tavrin
