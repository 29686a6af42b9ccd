#include "core/account_data/account_data_store.h"

#include "core/accounts/account_manager.h"
#include "core/settings/settings_store.h"
#include "core/text/file_names.h"
#include "core/threads/result_handoff.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QThread>

#include <cstdio>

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
      _handoff(ResultHandoff::to(this)) {}

AccountDataStore::~AccountDataStore() {
    drain(QDeadlineTimer(DRAIN_MS));
    _handoff->close();
}

QString AccountDataStore::local_copy_path() const {
    if (_folder.isEmpty()) return {};
    const std::optional<QString> login = _accounts ? _accounts->active_login() : std::nullopt;
    const QString name = login && !login->isEmpty() ? _safe_filename(*login) : QStringLiteral("_guest");
    return QDir(_folder).filePath(name + QStringLiteral(".json"));
}

Json AccountDataStore::read_local_copy() const {
    const QString path = local_copy_path();
    if (path.isEmpty()) return Json::object();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return Json::object();
    const QByteArray bytes = file.readAll();
    Json parsed = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    return parsed.is_object() ? parsed : Json::object();
}

bool AccountDataStore::write_local_copy(const Json& record) const {
    const QString path = local_copy_path();
    if (path.isEmpty()) return false;
    QDir().mkpath(_folder);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const std::string text = record.dump(2, ' ', false, Json::error_handler_t::replace);
    file.write(text.data(), qint64(text.size()));
    return file.commit();
}

bool AccountDataStore::remove_local_copy() const {
    const QString path = local_copy_path();
    return !path.isEmpty() && QFile::remove(path);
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

void AccountDataStore::save(const Json& updates) {
    if (!_accounts || _closed) return;
    Json snapshot = record();
    if (updates.is_object())
        for (auto it = updates.begin(); it != updates.end(); ++it)
            snapshot[it.key()] = it.value();
    write_local_copy(snapshot);
    if (_save_thread) {
        // One save at a time: a save that starts after one still in flight could reach the
        // server first and then be overwritten by the older record.
        _queued_save = std::move(snapshot);
        return;
    }
    _start_save(std::move(snapshot));
}

void AccountDataStore::_start_save(Json record) {
    _save_thread = QThread::create(
        [accounts = _accounts, handoff = _handoff, cancel = _cancel, record = std::move(record), this] {
            bool ok = false;
            try {
                ok = accounts->save_player_data(record, cancel);
            } catch (...) {
                ok = false;
            }
            handoff->post([this, ok] { _on_save_finished(ok); });
        });
    _save_thread->setObjectName(QStringLiteral("player data save"));
    _save_thread->start();
}

void AccountDataStore::_on_save_finished(bool ok) {
    if (_save_thread) {
        _save_thread->wait();
        delete _save_thread;
        _save_thread = nullptr;
    }
    emit saved(ok);
    if (_queued_save && !_closed) {
        Json next = std::move(*_queued_save);
        _queued_save.reset();
        _start_save(std::move(next));
    }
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
        handoff->post([this, record = std::move(record)] {
            if (_fetch_thread) {
                _fetch_thread->wait();
                delete _fetch_thread;
                _fetch_thread = nullptr;
            }
            emit loaded(record);
        });
    });
    _fetch_thread->setObjectName(QStringLiteral("player data load"));
    _fetch_thread->start();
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
        in_time = thread->wait(deadline) && in_time;
        _finish(thread, deadline);
        if (_queued_save && !deadline.hasExpired()) {
            Json next = std::move(*_queued_save);
            _queued_save.reset();
            _start_save(std::move(next));
        }
    }
    _closed = true;
    _queued_save.reset();
    in_time = in_time && !_queued_save;
    // A load under way has nobody to report to any more.
    _cancel->cancel();
    _finish(std::exchange(_fetch_thread, nullptr), QDeadlineTimer(0));
    return in_time;
}

} // namespace tavrin
