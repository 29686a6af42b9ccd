#pragma once

// The app settings: one JSON object read from the settings file when the main window is built,
// kept in memory and written back whole (2-space indentation, non-ASCII as is, through a
// temporary file renamed over the old one). Keys the program does not know stay in the record.
//
// Writes are debounced: a burst of changes (a dragged volume slider) is one write, shortly after
// the last change, and flush() writes what is pending at once (the window's close). Every change
// of a key that travels with the account is told and also restarts the sync timer, whose expiry
// (`sync_due`) tells the account's data to send the synchronised settings.

#include "core/text/json_text.h"

#include <nlohmann/json.hpp>

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QTimer;

namespace tavrin {

// Keys that describe this machine and never travel with the account.
inline const QStringList _LOCAL_ONLY_SETTINGS_KEYS = {QStringLiteral("audio_output_device_id"),
                                                      QStringLiteral("global_media_keys"),
                                                      QStringLiteral("last_download_folder")};
// Keys that take effect only in a new process.
inline const QStringList _RESTART_REQUIRED_SETTINGS_KEYS = {QStringLiteral("theme"),
                                                            QStringLiteral("ui_scale")};

// Whether a change of these keys takes effect only after a restart.
bool needs_restart(const QStringList& changed_keys);

class SettingsStore : public QObject {
    Q_OBJECT
public:
    struct Timing {
        int write_delay_ms = 250;
        int sync_delay_ms = 800;
    };

    // `file` empty: the record lives in memory only.
    explicit SettingsStore(QString file, QObject* parent = nullptr);
    SettingsStore(QString file, Timing timing, QObject* parent = nullptr);
    ~SettingsStore() override;

    // Reads the file; a missing, unreadable or malformed file (or one that is not a JSON
    // object) gives an empty record.
    void load();
    const Json& record() const { return _record; }
    const QString& file() const { return _file; }

    // Typed reads: the value when the key holds one of that type, else the fallback.
    QString text(const char* key, const QString& fallback = {}) const;
    bool flag(const char* key, bool fallback) const;
    std::optional<double> number(const char* key) const;

    // Merges `updates` (a JSON object) into the record and schedules the write. Unless `sync`
    // is false, synchronised keys whose values it changed are told (`synced_changed`) and
    // restart the sync timer; the same value set again is no change to send.
    void update(const Json& updates, bool sync = true);
    // The record without the local-only keys: what travels with the account.
    Json synced() const;
    // Merges a record from the account: local-only keys are ignored, nothing is synced back.
    // Returns the keys whose values changed (numbers compared by value; a key the record lacks
    // counts as changed).
    QStringList merge_synced(const Json& incoming);

    // Writes a pending change now. True when the file holds the record (or there is no file).
    bool flush();
    // No sync is scheduled from now on (the window is closing).
    void stop_syncing();
    bool write_pending() const;
    // A change of a synchronised key waits for its sync.
    bool sync_pending() const;
    // Stops the sync that is waiting and tells whether there was one: its owner sends it now
    // (a close or a sign-out that cannot wait for the delay).
    bool take_pending_sync();

    // Calls `on_change` with the key's value each time it is set (by update or merge_synced),
    // for as long as `context` lives. A component follows the settings it shows this way
    // instead of being pushed each change.
    QMetaObject::Connection subscribe(const char* key, QObject* context,
                                      std::function<void(const Json&)> on_change);

signals:
    // Keys whose values were set (by update or merge_synced).
    void changed(const QStringList& keys);
    // Synchronised keys whose values `update` changed: changes of this machine's listener, to
    // travel with the account (never sent for a merge of another machine's values).
    void synced_changed(const QStringList& keys);
    // The sync delay has passed since the last change of a synchronised key.
    void sync_due();
    // The file was written.
    void written();

private:
    bool _write();

    QString _file;
    Timing _timing;
    Json _record = Json::object();
    QTimer* _write_timer = nullptr;
    QTimer* _sync_timer = nullptr;
    bool _syncing = true;
};

} // namespace tavrin
