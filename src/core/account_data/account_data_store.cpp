#include "core/account_data/account_data_store.h"

#include "core/accounts/account_manager.h"
#include "core/settings/settings_store.h"
#include "core/text/file_names.h"
#include "core/threads/latest_file_writer.h"
#include "core/threads/result_handoff.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <atomic>
#include <cstdio>

namespace tavrin {

namespace {

std::shared_ptr<const Json> list_of(const Json& record, const char* key) {
    const auto it = record.find(key);
    return std::make_shared<const Json>(it != record.end() && it->is_array() ? *it : Json::array());
}

std::string local_copy_text(Json record, bool unconfirmed) {
    record.erase(AccountDataStore::UNCONFIRMED_KEY);
    if (unconfirmed) record[AccountDataStore::UNCONFIRMED_KEY] = true;
    return record.dump(2, ' ', false, Json::error_handler_t::replace);
}

} // namespace

// What one save sends: the lists shared with the store as they were then, the settings that
// travel and the keys laid over them. Put together into a record on the threads that use it.
struct AccountDataStore::Snapshot {
    Lists lists;
    Json settings;
    Json updates;

    Json record() const {
        Json record = Json::object();
        for (size_t i = 0; i < LIST_COUNT; ++i)
            record[RECORD_KEYS[i]] = *lists[i];
        record["app_settings"] = settings;
        for (auto it = updates.begin(); it != updates.end(); ++it)
            record[it.key()] = it.value();
        return record;
    }
};

AccountDataStore::AccountDataStore(std::shared_ptr<AccountManager> accounts, QString folder,
                                   SettingsStore* settings, QObject* parent)
    : QObject(parent), _accounts(std::move(accounts)), _folder(std::move(folder)), _settings(settings),
      _handoff(ResultHandoff::to(this)) {
    _lists.fill(std::make_shared<const Json>(Json::array()));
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
    flush_local_copy();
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
    if (_local_copy_path.isEmpty()) return false;
    // After the writes asked for before: they must not land over this one.
    flush_local_copy();
    return write_file_atomically(_local_copy_path, local_copy_text(record, unconfirmed));
}

bool AccountDataStore::flush_local_copy(QDeadlineTimer deadline) const {
    return !_writer || _writer->flush(deadline);
}

void AccountDataStore::_post_local_copy(SnapshotPtr snapshot, bool unconfirmed,
                                        std::vector<ListPtr> replaced) {
    if (_local_copy_path.isEmpty() || _closed) return;
    if (!_writer)
        _writer = std::make_unique<LatestFileWriter>(_local_copy_path, QStringLiteral("player data copy"));
    // A full disk leaves the previous copy whole; the change stays in memory, marked, and the
    // next save writes it again.
    // Lists just replaced go with the write, to be let go on the writer's thread: the last
    // reference to thousands of likes is often this one.
    _writer->post([snapshot = std::move(snapshot), unconfirmed, replaced = std::move(replaced)] {
        return local_copy_text(snapshot->record(), unconfirmed);
    });
}

void AccountDataStore::clear_local_copy() {
    if (!_local_copy_path.isEmpty()) {
        // A write still under way would bring the copy back after the removal.
        flush_local_copy();
        QFile::remove(_local_copy_path);
    }
    if (_unconfirmed) save();
}

AccountDataStore::SnapshotPtr AccountDataStore::_snapshot(Json updates) const {
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->lists = _lists;
    snapshot->settings = _settings ? _settings->synced() : Json::object();
    snapshot->updates = updates.is_object() ? std::move(updates) : Json::object();
    snapshot->updates.erase(UNCONFIRMED_KEY);
    return snapshot;
}

Json AccountDataStore::record() const {
    return _snapshot(Json::object())->record();
}

bool AccountDataStore::apply_lists(const Json& record) {
    if (!record.is_object() || record.empty()) return false;
    for (size_t i = 0; i < LIST_COUNT; ++i)
        _lists[i] = list_of(record, RECORD_KEYS[i]);
    emit lists_changed();
    return true;
}

void AccountDataStore::set_follow_order(Json order) {
    if (order.is_array()) _lists[ORDER] = std::make_shared<const Json>(std::move(order));
}

void AccountDataStore::save(Json updates) {
    if (!_accounts || _closed) return;
    // The lists a handler changed become the lists in memory, so that the next snapshot (a
    // settings sync, say) carries them too. Moved, not copied: they may hold thousands of likes.
    std::vector<ListPtr> replaced;
    if (updates.is_object())
        for (size_t i = 0; i < LIST_COUNT; ++i)
            if (const auto it = updates.find(RECORD_KEYS[i]); it != updates.end() && it->is_array()) {
                replaced.push_back(std::exchange(_lists[i], std::make_shared<const Json>(std::move(*it))));
                updates.erase(RECORD_KEYS[i]);
            }
    const bool lists = !replaced.empty();
    SnapshotPtr snapshot = _snapshot(std::move(updates));
    // Marked until the server confirms it: should this save never arrive, the next start still
    // prefers it to the server's older record.
    _unconfirmed = true;
    _post_local_copy(snapshot, true, std::move(replaced));
    if (lists) emit lists_changed();
    if (_save_thread) {
        // One save at a time: a save that starts after one still in flight could reach the
        // server first and then be overwritten by the older record.
        _queued_save = std::move(snapshot);
        return;
    }
    _start_save(std::move(snapshot));
}

void AccountDataStore::_start_save(SnapshotPtr snapshot) {
    // The thread sends the snapshot; the store keeps it to write the local copy once confirmed.
    // Both only read it: one snapshot, shared.
    _in_flight = snapshot;
    auto outcome = std::make_shared<std::atomic<bool>>(false);
    _save_outcome = outcome;
    _save_thread = QThread::create([accounts = _accounts, handoff = _handoff, cancel = _cancel,
                                    snapshot = std::move(snapshot), outcome, this] {
        bool ok = false;
        try {
            ok = accounts->save_player_data(snapshot->record(), cancel);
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
    if (_queued_save && !_closed) _start_save(std::exchange(_queued_save, nullptr));
}

void AccountDataStore::_settle_save(bool ok) {
    if (!ok || _queued_save) return;
    // The server holds the newest state: the local copy loses its mark.
    _unconfirmed = false;
    if (_in_flight) _post_local_copy(_in_flight, false);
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
        if (_queued_save && !deadline.hasExpired()) _start_save(std::exchange(_queued_save, nullptr));
    }
    _closed = true;
    in_time = in_time && !_queued_save;
    _queued_save.reset();
    // The local copy's last write ends before the store lets go of it, however late: the
    // writer joins when it has written.
    _writer.reset();
    // A load under way has nobody to report to any more.
    _cancel->cancel();
    _finish(std::exchange(_fetch_thread, nullptr), QDeadlineTimer(0));
    return in_time;
}

} // namespace tavrin
