#pragma once

// Keeps this machine and the account's record in step: the local copy applied at start, the
// server's record after each library refresh, and each synchronised setting the listener
// changes kept as an operation in the account-data store, sent once the settings store says it
// is due. A record applied brings its lists to the store and its synchronised settings to the
// settings store; everything that shows either follows those stores' own signals.

#include "core/text/json_text.h"

#include <nlohmann/json.hpp>

#include <QObject>
#include <QStringList>

namespace tavrin {

class AccountDataStore;
class SettingsStore;

class AccountSync : public QObject {
    Q_OBJECT
public:
    // Without an account (`has_account` false) nothing is loaded or saved.
    AccountSync(AccountDataStore* store, SettingsStore* settings, bool has_account,
                QObject* parent = nullptr);

    bool has_account() const { return _has_account; }

    // Applies this machine's last copy of the record; nothing when there is none.
    void apply_local_copy();
    // Asks the server for the account's record; it is applied when it comes.
    void fetch();
    // Applies a record as the server's: the changes waiting here are laid over it, its lists
    // replace the store's and its synchronised settings are merged. An empty record brings
    // nothing, but still counts as applied.
    void apply(const Json& record);
    // Merges synchronised settings (another machine's) into the settings store.
    void apply_settings(const Json& incoming);
    // A settings change that has not gone out yet goes now (before a close, a sign-out or a
    // restart, which would otherwise leave it on this machine only).
    void send_pending();
    // The session is closing: records that still arrive are not applied, nothing more is saved.
    void close() { _closed = true; }

signals:
    // A record was applied (also an empty one): what follows the account may be restored.
    void record_applied();
    // Synchronised settings were merged: `incoming` as it came, `changed` the keys whose values
    // changed.
    void settings_merged(const tavrin::Json& incoming, const QStringList& changed);

private:
    void _on_loaded(bool applied);
    void _on_settings_changed(const QStringList& keys);

    AccountDataStore* _store;
    SettingsStore* _settings;
    bool _has_account;
    bool _closed = false;
};

} // namespace tavrin
