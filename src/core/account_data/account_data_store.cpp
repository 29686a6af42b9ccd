#include "core/account_data/account_data_store.h"

#include "core/account_data/account_operations.h"
#include "core/accounts/account_manager.h"
#include "core/settings/settings_store.h"
#include "core/text/file_names.h"
#include "core/threads/latest_file_writer.h"
#include "core/threads/result_handoff.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace tavrin {

namespace {

std::string local_copy_text(Json record, const Json& operations) {
    if (operations.is_array() && !operations.empty()) record[AccountDataStore::OPERATIONS_KEY] = operations;
    return record.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string op_kind(const Json& op) {
    const auto it = op.find("op");
    return it != op.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The record keys an operation of this kind may change.
std::vector<const char*> keys_changed_by(const std::string& kind) {
    if (kind == "like" || kind == "unlike") return {"liked_tracks"};
    if (kind == "follow" || kind == "unfollow") return {"subscriptions", "follow_order"};
    if (kind == "save" || kind == "unsave") return {"album_subscriptions", "follow_order"};
    if (kind == "order") return {"follow_order"};
    if (kind == "setting") return {"app_settings"};
    if (kind == "replace")
        return {"liked_tracks", "subscriptions", "album_subscriptions", "follow_order", "app_settings"};
    return {};
}

} // namespace

// What one save or one write of the local copy carries: the lists shared with the store as
// they were then, the settings that travel and the operations waiting. Put together into a
// record on the threads that use it.
struct AccountDataStore::Snapshot {
    Lists lists;
    Json settings;
    Json operations;

    Json record() const {
        Json record = Json::object();
        for (size_t i = 0; i < LIST_COUNT; ++i)
            record[RECORD_KEYS[i]] = *lists[i];
        record["app_settings"] = settings;
        return record;
    }
};

struct AccountDataStore::Outcome {
    AccountManager::PlayerRecord answer;
};

AccountDataStore::AccountDataStore(std::shared_ptr<AccountManager> accounts, QString folder,
                                   SettingsStore* settings, QObject* parent)
    : QObject(parent), _accounts(std::move(accounts)), _folder(std::move(folder)), _settings(settings),
      _handoff(ResultHandoff::to(this)) {
    _lists.fill(std::make_shared<const Json>(Json::array()));
    if (_accounts && _accounts->server()) _server_url = _accounts->server()->base_url();
    if (!_folder.isEmpty()) {
        const std::optional<QString> login = _accounts ? _accounts->active_login() : std::nullopt;
        const QString name = login && !login->isEmpty() ? _safe_filename(*login) : QStringLiteral("_guest");
        _local_copy_path = QDir(_folder).filePath(name + QStringLiteral(".json"));
    }
    _retry = new QTimer(this);
    _retry->setSingleShot(true);
    connect(_retry, &QTimer::timeout, this, &AccountDataStore::_on_retry);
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

bool AccountDataStore::apply_local_copy() {
    Json local = read_local_copy();
    Json operations = Json::array();
    if (const auto it = local.find(OPERATIONS_KEY); it != local.end()) {
        if (it->is_array())
            for (const Json& op : *it)
                if (op.is_object() && !op_kind(op).empty()) operations.push_back(op);
        local.erase(it);
    }
    if (const auto mark = local.find(LEGACY_UNCONFIRMED_KEY); mark != local.end()) {
        // An older client's copy holding a change its server never confirmed: the copy as a
        // whole is that change.
        const bool unconfirmed = mark->is_boolean() && mark->get<bool>();
        local.erase(mark);
        if (unconfirmed && operations.empty()) operations.push_back(account_ops::replace(local));
    }
    if (local.empty()) return false;
    // Numbered afresh: the numbers only tell this session's saves what they carried.
    for (Json& op : operations)
        op["seq"] = _next_seq++;
    _operations = std::move(operations);
    const auto settings = local.find("app_settings");
    _app_settings = settings != local.end() && settings->is_object() ? *settings : Json::object();
    _take_lists(local);
    emit lists_changed();
    _tell_waiting();
    return true;
}

bool AccountDataStore::write_local_copy(const Json& record, const Json& operations) const {
    if (_local_copy_path.isEmpty()) return false;
    // After the writes asked for before: they must not land over this one.
    flush_local_copy();
    return write_file_atomically(_local_copy_path, local_copy_text(record, operations));
}

bool AccountDataStore::flush_local_copy(QDeadlineTimer deadline) const {
    return !_writer || _writer->flush(deadline);
}

void AccountDataStore::_post_local_copy(std::vector<ListPtr> replaced) {
    if (_local_copy_path.isEmpty() || _closed) return;
    if (!_writer)
        _writer = std::make_unique<LatestFileWriter>(_local_copy_path, QStringLiteral("player data copy"));
    // A full disk leaves the previous copy whole; the changes stay in memory and the next
    // write tries again.
    // Lists just replaced go with the write, to be let go on the writer's thread: the last
    // reference to thousands of likes is often this one.
    _writer->post([snapshot = _snapshot(), replaced = std::move(replaced)] {
        return local_copy_text(snapshot->record(), snapshot->operations);
    });
}

void AccountDataStore::clear_local_copy() {
    if (!_local_copy_path.isEmpty()) {
        // A write still under way would bring the copy back after the removal.
        flush_local_copy();
        QFile::remove(_local_copy_path);
    }
    if (!_operations.empty()) _post_local_copy();
}

AccountDataStore::SnapshotPtr AccountDataStore::_snapshot() const {
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->lists = _lists;
    snapshot->settings = _app_settings;
    // Settings this machine has that the record never had (set before the account knew them)
    // travel too; the record's own values are never replaced by this machine's older ones.
    if (_settings) {
        const Json local = _settings->synced();
        for (auto it = local.begin(); it != local.end(); ++it)
            if (!snapshot->settings.contains(it.key())) snapshot->settings[it.key()] = it.value();
    }
    snapshot->operations = _operations;
    return snapshot;
}

Json AccountDataStore::record() const {
    return _snapshot()->record();
}

std::vector<AccountDataStore::ListPtr> AccountDataStore::_take_lists(Json& record) {
    std::vector<ListPtr> replaced;
    replaced.reserve(LIST_COUNT);
    for (size_t i = 0; i < LIST_COUNT; ++i) {
        const auto it = record.find(RECORD_KEYS[i]);
        auto list = std::make_shared<const Json>(it != record.end() && it->is_array() ? std::move(*it)
                                                                                      : Json::array());
        replaced.push_back(std::exchange(_lists[i], std::move(list)));
    }
    return replaced;
}

bool AccountDataStore::apply_record(Json record) {
    if (!record.is_object() || record.empty()) return false;
    if (!_operations.empty()) record = account_ops::applied(std::move(record), _operations, _server_url);
    const auto settings = record.find("app_settings");
    _app_settings = settings != record.end() && settings->is_object() ? std::move(*settings) : Json::object();
    std::vector<ListPtr> replaced = _take_lists(record);
    _post_local_copy(std::move(replaced));
    if (!_quiet) emit lists_changed();
    return true;
}

void AccountDataStore::set_follow_order(Json order) {
    if (order.is_array()) _lists[ORDER] = std::make_shared<const Json>(std::move(order));
}

void AccountDataStore::change(Json operation, Json lists, bool send) {
    if (!_accounts || _closed || !operation.is_object()) return;
    const std::string kind = op_kind(operation);
    const std::vector<const char*> keys = keys_changed_by(kind);
    if (keys.empty()) return;
    std::vector<ListPtr> replaced;
    if (lists.is_object() && !lists.empty()) {
        // The caller's own result of the operation, taken as it is. Moved, not copied: it may
        // hold thousands of likes.
        for (size_t i = 0; i < LIST_COUNT; ++i)
            if (const auto it = lists.find(RECORD_KEYS[i]); it != lists.end() && it->is_array())
                replaced.push_back(std::exchange(_lists[i], std::make_shared<const Json>(std::move(*it))));
    } else {
        // Only the lists the operation touches are laid out for it.
        Json touched = Json::object();
        for (const char* key : keys)
            for (size_t i = 0; i < LIST_COUNT; ++i)
                if (std::string_view(key) == RECORD_KEYS[i]) touched[key] = *_lists[i];
        if (kind == "setting" || kind == "replace") touched["app_settings"] = _app_settings;
        account_ops::apply(touched, operation, _server_url);
        for (size_t i = 0; i < LIST_COUNT; ++i)
            if (const auto it = touched.find(RECORD_KEYS[i]); it != touched.end() && it->is_array())
                replaced.push_back(std::exchange(_lists[i], std::make_shared<const Json>(std::move(*it))));
        if (const auto it = touched.find("app_settings"); it != touched.end() && it->is_object())
            _app_settings = std::move(*it);
    }
    // A setting changed again before its last value went out needs only the newest value.
    if (const std::string setting = account_ops::setting_key(operation); !setting.empty()) {
        auto& ops = _operations.get_ref<Json::array_t&>();
        std::erase_if(ops, [&](const Json& op) {
            const bool in_flight = _save_thread && op.value("seq", 0LL) <= _sent_through;
            return !in_flight && account_ops::setting_key(op) == setting;
        });
    }
    operation["seq"] = _next_seq++;
    _operations.push_back(std::move(operation));
    const bool lists_replaced = !replaced.empty();
    _post_local_copy(std::move(replaced));
    if (lists_replaced) emit lists_changed();
    _tell_waiting();
    if (send) this->send();
}

void AccountDataStore::send() {
    // Before the server's record has been heard this session, nothing leaves: the changes are
    // laid over that record once it comes.
    if (!_accounts || _closed || !_heard || _operations.empty() || _save_thread) return;
    _retry->stop();
    _start_save();
}

void AccountDataStore::_start_save() {
    SnapshotPtr snapshot = _snapshot();
    _sent_through = _operations.empty() ? 0 : _operations.back().value("seq", 0LL);
    auto outcome = std::make_shared<Outcome>();
    _save_outcome = outcome;
    _save_thread = QThread::create([accounts = _accounts, handoff = _handoff, cancel = _cancel,
                                    snapshot = std::move(snapshot), base = _revision, outcome, this] {
        try {
            outcome->answer = accounts->save_player_record(snapshot->record(), base, cancel);
        } catch (...) {
            outcome->answer = {};
        }
        handoff->post([this] { _on_save_finished(); });
    });
    _save_thread->setObjectName(QStringLiteral("player data save"));
    _save_thread->start();
}

void AccountDataStore::_on_save_finished() {
    // Without a save thread, drain() has joined and settled this save already.
    if (!_save_thread) return;
    _save_thread->wait();
    delete _save_thread;
    _save_thread = nullptr;
    const Outcome outcome = *_save_outcome;
    _settle_save(outcome);
    using Status = AccountManager::PlayerRecord::Status;
    emit saved(outcome.answer.status == Status::ok);
    if (_closed) return;
    // Another machine keeps winning the race: wait a little before the next try.
    if (outcome.answer.status == Status::failed || _conflicts_in_row > 5)
        _retry_later();
    else
        send();
}

void AccountDataStore::_settle_save(const Outcome& outcome) {
    using Status = AccountManager::PlayerRecord::Status;
    const auto& answer = outcome.answer;
    switch (answer.status) {
    case Status::ok: {
        _revision = answer.revision;
        _server_away = false;
        _retry_ms = 0;
        _conflicts_in_row = 0;
        // What the save carried is the server's now; what came after it still waits.
        auto& ops = _operations.get_ref<Json::array_t&>();
        std::erase_if(ops, [&](const Json& op) { return op.value("seq", 0LL) <= _sent_through; });
        _post_local_copy();
        break;
    }
    case Status::conflict:
        // Another machine saved first: the changes waiting go over its record, and again.
        _revision = answer.revision;
        _server_away = false;
        ++_conflicts_in_row;
        if (apply_record(answer.record) && !_quiet) emit loaded(true);
        break;
    case Status::failed:
        _server_away = true;
        break;
    }
    _tell_waiting();
}

void AccountDataStore::fetch() {
    if (!_accounts || _closed || _fetch_thread) return;
    auto outcome = std::make_shared<Outcome>();
    _fetch_thread =
        QThread::create([accounts = _accounts, handoff = _handoff, cancel = _cancel, outcome, this] {
            try {
                outcome->answer = accounts->load_player_record(cancel);
            } catch (...) {
                outcome->answer = {};
            }
            handoff->post([this, outcome] { _on_fetched(*outcome); });
        });
    _fetch_thread->setObjectName(QStringLiteral("player data load"));
    _fetch_thread->start();
}

void AccountDataStore::_on_fetched(const Outcome& outcome) {
    if (_fetch_thread) {
        _fetch_thread->wait();
        delete _fetch_thread;
        _fetch_thread = nullptr;
    }
    if (_closed) return;
    const auto& answer = outcome.answer;
    if (answer.status != AccountManager::PlayerRecord::Status::ok) {
        // Heard from nobody: the local state stands, and the changes wait for the server.
        _server_away = true;
        _tell_waiting();
        emit loaded(false);
        _retry_later();
        return;
    }
    _server_away = false;
    _retry_ms = 0;
    // A load answered before a save that has been confirmed since is older than what this
    // machine knows: it is not applied.
    const bool stale = answer.revision && _revision && *answer.revision < *_revision;
    if (!stale) _revision = answer.revision;
    _heard = true;
    const bool applied = !stale && apply_record(answer.record);
    _tell_waiting();
    emit loaded(applied);
    send();
}

void AccountDataStore::set_retry_delays(int first_ms, int max_ms) {
    _first_retry_ms = std::max(1, first_ms);
    _max_retry_ms = std::max(_first_retry_ms, max_ms);
}

void AccountDataStore::_retry_later() {
    if (_closed || _operations.empty() || _retry->isActive()) return;
    _retry_ms = _retry_ms ? std::min(_retry_ms * 2, _max_retry_ms) : _first_retry_ms;
    _retry->start(_retry_ms);
}

void AccountDataStore::_on_retry() {
    if (_closed) return;
    // The server's record first when it was never heard: the changes go over it.
    if (_heard)
        send();
    else
        fetch();
}

void AccountDataStore::_tell_waiting() {
    if (!_quiet) emit waiting_changed(int(_operations.size()), _server_away);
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
    if (_closed) return _operations.empty();
    _quiet = true;
    _retry->stop();
    // The save in flight, then one more with what waits behind it, all within the one deadline.
    while (_save_thread) {
        QThread* thread = std::exchange(_save_thread, nullptr);
        const bool joined = thread->wait(deadline);
        _finish(thread, deadline);
        if (!joined) break;
        const Outcome outcome = *_save_outcome;
        _settle_save(outcome);
        const bool answered = outcome.answer.status != AccountManager::PlayerRecord::Status::failed;
        if (answered && _heard && !_operations.empty() && !deadline.hasExpired()) _start_save();
    }
    // Whatever was not confirmed is in the local copy already, for the next start to send.
    _closed = true;
    // The local copy's last write ends before the store lets go of it, however late: the
    // writer joins when it has written.
    _writer.reset();
    // A load under way has nobody to report to any more.
    _cancel->cancel();
    _finish(std::exchange(_fetch_thread, nullptr), QDeadlineTimer(0));
    return _operations.empty();
}

} // namespace tavrin
