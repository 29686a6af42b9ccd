#include "core/account_data/account_data_store.h"

#include "core/accounts/account_manager.h"
#include "core/settings/settings_store.h"
#include "core/text/file_names.h"
#include "core/threads/result_handoff.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace tavrin {

namespace {

Json list_of(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_array() ? *it : Json::array();
}

} // namespace

AccountDataStore::AccountDataStore(std::shared_ptr<AccountManager> accounts, QString folder,
                                   SettingsStore* settings, QObject* parent)
    : QObject(parent), _accounts(std::move(accounts)), _folder(std::move(folder)), _settings(settings),
      _handoff(ResultHandoff::to(this)) {
    if (!_folder.isEmpty()) {
        const std::optional<QString> login = _accounts ? _accounts->active_login() : std::nullopt;
        const QString name = login && !login->isEmpty() ? _safe_filename(*login) : QStringLiteral("_guest");
        _local_copy_path = QDir(_folder).filePath(name + QStringLiteral(".json"));
    }
}

AccountDataStore::~AccountDataStore() {
    drain(QDeadlineTimer(DRAIN_MS));
    _handoff->close();
}

Json AccountDataStore::read_local_copy() const {
    if (_local_copy_path.isEmpty()) return Json::object();
    QFile file(_local_copy_path);
    if (!file.open(QIODevice::ReadOnly)) return Json::object();
    const QByteArray bytes = file.readAll();
    Json parsed = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    return parsed.is_object() ? parsed : Json::object();
}

Json AccountDataStore::load_local_copy() {
    Json record = read_local_copy();
    const auto mark = record.find(UNCONFIRMED_KEY);
    if (mark != record.end()) {
        // Only a true mark counts; what this store knows already is never forgotten by a read.
        if (mark->is_boolean() && mark->get<bool>()) _unconfirmed = true;
        record.erase(UNCONFIRMED_KEY);
    }
    return record;
}

bool AccountDataStore::write_local_copy(const Json& record, bool unconfirmed) const {
    Json copy = record;
    return _write_local_copy(copy, unconfirmed);
}

bool AccountDataStore::_write_local_copy(Json& record, bool unconfirmed) const {
    if (_local_copy_path.isEmpty()) return false;
    QDir().mkpath(_folder);
    // The mark goes into the record for the write only: a list of thousands of likes is not
    // copied for it.
    record.erase(UNCONFIRMED_KEY);
    if (unconfirmed) record[UNCONFIRMED_KEY] = true;
    const std::string text = record.dump(2, ' ', false, Json::error_handler_t::replace);
    record.erase(UNCONFIRMED_KEY);
    QSaveFile file(_local_copy_path);
    // Unbuffered: a buffered write reports the whole text written and the short write at the
    // commit goes unnoticed (the commit then renames a truncated file into place).
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return false;
    // A short write (a full disk) is never committed: the previous copy stays whole.
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size())) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void AccountDataStore::clear_local_copy() {
    if (!_local_copy_path.isEmpty()) QFile::remove(_local_copy_path);
    if (_unconfirmed) save();
}

Json AccountDataStore::record() const {
    Json record = Json::object();
    record["liked_tracks"] = _liked_tracks;
    record["subscriptions"] = _subscriptions;
    record["album_subscriptions"] = _album_subscriptions;
    record["follow_order"] = _follow_order;
    record["app_settings"] = _settings ? _settings->synced() : Json::object();
    return record;
}

bool AccountDataStore::apply_lists(const Json& record) {
    if (!record.is_object() || record.empty()) return false;
    _liked_tracks = list_of(record, "liked_tracks");
    _subscriptions = list_of(record, "subscriptions");
    _album_subscriptions = list_of(record, "album_subscriptions");
    _follow_order = list_of(record, "follow_order");
    emit lists_changed();
    return true;
}

void AccountDataStore::set_follow_order(Json order) {
    if (order.is_array()) _follow_order = std::move(order);
}

void AccountDataStore::save(Json updates) {
    if (!_accounts || _closed) return;
    // The lists a handler changed become the lists in memory, so that the next snapshot (a
    // settings sync, say) carries them too. Moved, not copied: they may hold thousands of likes.
    bool lists = false;
    if (updates.is_object())
        for (const char* key : {"liked_tracks", "subscriptions", "album_subscriptions", "follow_order"})
            if (const auto it = updates.find(key); it != updates.end() && it->is_array()) {
                _list(key) = std::move(*it);
                updates.erase(key);
                lists = true;
            }
    Json snapshot = record();
    if (updates.is_object())
        for (auto it = updates.begin(); it != updates.end(); ++it)
            if (it.key() != UNCONFIRMED_KEY) snapshot[it.key()] = std::move(it.value());
    // Marked until the server confirms it: should this save never arrive, the next start still
    // prefers it to the server's older record.
    _unconfirmed = true;
    _write_local_copy(snapshot, true);
    if (lists) emit lists_changed();
    if (_save_thread) {
        // One save at a time: a save that starts after one still in flight could reach the
        // server first and then be overwritten by the older record.
        _queued_save = std::move(snapshot);
        return;
    }
    _start_save(std::move(snapshot));
}

Json& AccountDataStore::_list(const char* key) {
    if (std::strcmp(key, "liked_tracks") == 0) return _liked_tracks;
    if (std::strcmp(key, "subscriptions") == 0) return _subscriptions;
    if (std::strcmp(key, "album_subscriptions") == 0) return _album_subscriptions;
    return _follow_order;
}

void AccountDataStore::_start_save(Json record) {
    // The thread sends the record; the store keeps it to write the local copy once confirmed.
    // Both only read it: one copy, shared.
    auto shared = std::make_shared<const Json>(std::move(record));
    _in_flight = shared;
    auto outcome = std::make_shared<std::atomic<bool>>(false);
    _save_outcome = outcome;
    _save_thread = QThread::create(
        [accounts = _accounts, handoff = _handoff, cancel = _cancel, record = shared, outcome, this] {
            bool ok = false;
            try {
                ok = accounts->save_player_data(*record, cancel);
            } catch (...) {
                ok = false;
            }
            outcome->store(ok);
            handoff->post([this, ok] { _on_save_finished(ok); });
        });
    _save_thread->setObjectName(QStringLiteral("player data save"));
    _save_thread->start();
}

void AccountDataStore::_on_save_finished(bool ok) {
    // Without a save thread, drain() has joined and settled this save already.
    if (!_save_thread) return;
    _save_thread->wait();
    delete _save_thread;
    _save_thread = nullptr;
    _settle_save(ok);
    emit saved(ok);
    if (_queued_save && !_closed) {
        Json next = std::move(*_queued_save);
        _queued_save.reset();
        _start_save(std::move(next));
    }
}

void AccountDataStore::_settle_save(bool ok) {
    if (!ok || _queued_save) return;
    // The server holds the newest state: the local copy loses its mark.
    _unconfirmed = false;
    if (_in_flight) write_local_copy(*_in_flight, false);
}

void AccountDataStore::fetch() {
    if (!_accounts || _closed || _fetch_thread) return;
    _fetch_thread = QThread::create([accounts = _accounts, handoff = _handoff, cancel = _cancel, this] {
        Json record = Json::object();
        try {
            record = accounts->fetch_player_data(cancel);
        } catch (...) {
            record = Json::object();
        }
        if (!record.is_object()) record = Json::object();
        handoff->post([this, record = std::move(record)] { _on_fetched(record); });
    });
    _fetch_thread->setObjectName(QStringLiteral("player data load"));
    _fetch_thread->start();
}

void AccountDataStore::_on_fetched(const Json& record) {
    if (_fetch_thread) {
        _fetch_thread->wait();
        delete _fetch_thread;
        _fetch_thread = nullptr;
    }
    if (_closed) return;
    if (_unconfirmed) {
        // The local state holds a change the server has not confirmed; the server's record is
        // older than it. Send the local state again (unless a save of it is under way) instead
        // of letting the older record replace it.
        if (!record.empty() && !_save_thread) save();
        emit loaded(Json::object());
        return;
    }
    emit loaded(record);
}

// Joins `thread` by the deadline, or cancels its request and joins it then; returns the thread
// when it could not be joined at all (it is let go and deletes itself).
QThread* AccountDataStore::_finish(QThread* thread, QDeadlineTimer deadline) {
    if (!thread) return nullptr;
    if (!thread->wait(deadline)) {
        _cancel->cancel();
        if (!thread->wait(QDeadlineTimer(500))) {
            std::printf("Player data thread did not stop in time\n");
            std::fflush(stdout);
            connect(thread, &QThread::finished, thread, &QObject::deleteLater);
            return thread;
        }
    }
    delete thread;
    return nullptr;
}

bool AccountDataStore::drain(QDeadlineTimer deadline) {
    if (_closed) return true;
    bool in_time = true;
    // The save in flight, then the one waiting behind it, both within the one deadline.
    while (_save_thread) {
        QThread* thread = std::exchange(_save_thread, nullptr);
        const bool joined = thread->wait(deadline);
        in_time = joined && in_time;
        _finish(thread, deadline);
        // A save confirmed here clears the mark as one confirmed while running would: a mark
        // left behind would make the next start prefer this machine's copy to newer changes
        // made elsewhere.
        if (joined) _settle_save(_save_outcome->load());
        if (_queued_save && !deadline.hasExpired()) {
            Json next = std::move(*_queued_save);
            _queued_save.reset();
            _start_save(std::move(next));
        }
    }
    _closed = true;
    in_time = in_time && !_queued_save;
    _queued_save.reset();
    // A load under way has nobody to report to any more.
    _cancel->cancel();
    _finish(std::exchange(_fetch_thread, nullptr), QDeadlineTimer(0));
    return in_time;
}

} // namespace tavrin
