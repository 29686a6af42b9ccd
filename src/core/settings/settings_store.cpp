/*
 * Holds the settings as one JSON object in memory, read by load and written whole by _write
 * through write_file_atomically. Two single-shot timers do the debouncing. Every change restarts
 * the write timer, whose expiry writes the file. A change of a synchronised key from update
 * restarts the sync timer, whose expiry emits sync_due while syncing is on. flush,
 * take_pending_sync and stop_syncing let the owner end these delays early. Keys in the local-only
 * list are never reported as synced, never put in synced() and never taken from merge_synced.
 */
#include "core/settings/settings_store.h"

#include "core/threads/latest_file_writer.h"

#include <QFile>
#include <QTimer>

namespace tavrin {

namespace {

bool is_local_only(const std::string& key) {
    return _LOCAL_ONLY_SETTINGS_KEYS.contains(QString::fromStdString(key));
}

QTimer* single_shot(QObject* parent, int interval_ms) {
    auto* timer = new QTimer(parent);
    timer->setSingleShot(true);
    // A negative delay is clamped to 0; a zero-interval single-shot timer fires on the next pass
    // of the event loop.
    timer->setInterval(std::max(0, interval_ms));
    return timer;
}

} // namespace

// True as soon as one key needs a restart; an empty list gives false.
bool needs_restart(const QStringList& changed_keys) {
    for (const QString& key : changed_keys)
        if (_RESTART_REQUIRED_SETTINGS_KEYS.contains(key)) return true;
    return false;
}

SettingsStore::SettingsStore(QString file, QObject* parent)
    : SettingsStore(std::move(file), Timing{}, parent) {}

SettingsStore::SettingsStore(QString file, Timing timing, QObject* parent)
    : QObject(parent), _file(std::move(file)), _timing(timing) {
    // Both timers are children of this object and end with it.
    _write_timer = single_shot(this, _timing.write_delay_ms);
    _sync_timer = single_shot(this, _timing.sync_delay_ms);
    connect(_write_timer, &QTimer::timeout, this, [this] { _write(); });
    connect(_sync_timer, &QTimer::timeout, this, [this] {
        if (_syncing) emit sync_due();
    });
}

SettingsStore::~SettingsStore() {
    // A change still waiting for its write is not lost with the store.
    flush();
}

void SettingsStore::load() {
    // The record is reset first, so a failed read leaves an empty record rather than the old one.
    _record = Json::object();
    if (_file.isEmpty()) return;
    QFile file(_file);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = file.readAll();
    // Parsing with exceptions off gives a discarded value for bad text, which fails the object
    // check and leaves the record empty.
    Json parsed = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (parsed.is_object()) _record = std::move(parsed);
}

QString SettingsStore::text(const char* key, const QString& fallback) const {
    const auto it = _record.find(key);
    return it != _record.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : fallback;
}

bool SettingsStore::flag(const char* key, bool fallback) const {
    const auto it = _record.find(key);
    return it != _record.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::optional<double> SettingsStore::number(const char* key) const {
    const auto it = _record.find(key);
    if (it == _record.end() || !it->is_number()) return std::nullopt;
    // Integers come back converted to double; any other type gives nothing.
    return it->get<double>();
}

void SettingsStore::update(const Json& updates, bool sync) {
    if (!updates.is_object() || updates.empty()) return;
    QStringList keys, synced_keys;
    // Every key in `updates` is reported by `changed`, even one set to its current value. Only
    // differing values are stored, and only differing keys that are not local-only are synced.
    // Example: setting volume 0.5 over 0.5 reports volume in `changed` but not in
    // `synced_changed`.
    for (auto it = updates.begin(); it != updates.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        keys << key;
        const auto old = _record.find(it.key());
        const bool same = old != _record.end() && *old == it.value();
        if (!same) _record[it.key()] = it.value();
        if (!same && !is_local_only(it.key())) synced_keys << key;
    }
    // The write timer restarts even when no value changed.
    _write_timer->start();
    if (sync && !synced_keys.isEmpty()) {
        emit synced_changed(synced_keys);
        // After stop_syncing, `synced_changed` is still emitted, but no sync timer starts.
        if (_syncing) _sync_timer->start();
    }
    // `changed` comes last, once the record holds the new values, so subscribers read them.
    emit changed(keys);
}

Json SettingsStore::synced() const {
    Json out = Json::object();
    for (auto it = _record.begin(); it != _record.end(); ++it)
        if (!is_local_only(it.key())) out[it.key()] = it.value();
    return out;
}

QMetaObject::Connection SettingsStore::subscribe(const char* key, QObject* context,
                                                 std::function<void(const Json&)> on_change) {
    return connect(this, &SettingsStore::changed, context,
                   [this, name = QString::fromUtf8(key), key = std::string(key),
                    on_change = std::move(on_change)](const QStringList& keys) {
                       // The callback runs only when its key was set; a key the record lacks gives
                       // a null Json.
                       if (!keys.contains(name)) return;
                       const auto it = _record.find(key);
                       on_change(it == _record.end() ? Json() : *it);
                   });
}

QStringList SettingsStore::merge_synced(const Json& incoming) {
    QStringList keys;
    if (!incoming.is_object()) return keys;
    for (auto it = incoming.begin(); it != incoming.end(); ++it) {
        if (is_local_only(it.key())) continue;
        const auto old = _record.find(it.key());
        // Equal values are skipped, so merging the same record twice reports nothing the second
        // time.
        if (old != _record.end() && *old == it.value()) continue;
        _record[it.key()] = it.value();
        keys << QString::fromStdString(it.key());
    }
    // No sync timer starts here, so merged values are not sent back.
    if (!keys.isEmpty()) {
        _write_timer->start();
        emit changed(keys);
    }
    return keys;
}

bool SettingsStore::write_pending() const {
    return _write_timer->isActive();
}

bool SettingsStore::sync_pending() const {
    return _sync_timer->isActive();
}

bool SettingsStore::take_pending_sync() {
    // Stopping the timer keeps `sync_due` from also firing for the sync the owner now sends.
    if (!_sync_timer->isActive()) return false;
    _sync_timer->stop();
    return true;
}

bool SettingsStore::flush() {
    // With no write pending, the file is not touched and true is returned.
    if (!_write_timer->isActive()) return true;
    _write_timer->stop();
    return _write();
}

void SettingsStore::stop_syncing() {
    _syncing = false;
    _sync_timer->stop();
}

bool SettingsStore::_write() {
    if (_file.isEmpty()) return true;
    // Through a temporary file renamed over the old one: a crash or a full disk mid-write never
    // leaves half a file. A failure is not reported; the record stays in memory.
    if (!write_file_atomically(_file, _record.dump(2, ' ', false, Json::error_handler_t::replace)))
        return false;
    // `written` is emitted only after the file was replaced.
    emit written();
    return true;
}

} // namespace tavrin
