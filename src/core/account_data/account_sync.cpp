#include "core/account_data/account_sync.h"

#include "core/account_data/account_data_store.h"
#include "core/account_data/account_operations.h"
#include "core/settings/settings_store.h"

namespace tavrin {

AccountSync::AccountSync(AccountDataStore* store, SettingsStore* settings, bool has_account, QObject* parent)
    : QObject(parent), _store(store), _settings(settings), _has_account(has_account) {
    connect(_store, &AccountDataStore::loaded, this, &AccountSync::_on_loaded);
    connect(_settings, &SettingsStore::synced_changed, this, &AccountSync::_on_settings_changed);
    connect(_settings, &SettingsStore::sync_due, this, [this] {
        if (!_closed) _store->send();
    });
}

void AccountSync::apply_local_copy() {
    // The lists, the synchronised settings and the first restore come from this machine's last
    // run at once; without a copy they wait for the server's record.
    if (_closed || !_store->apply_local_copy()) return;
    apply_settings(_store->app_settings());
    emit record_applied();
}

void AccountSync::fetch() {
    if (_has_account && !_closed) _store->fetch();
}

void AccountSync::apply(const Json& record) {
    if (_closed) return;
    // An empty record brought nothing: the lists and the settings stay as they are.
    _on_loaded(_store->apply_record(record));
}

void AccountSync::_on_loaded(bool applied) {
    if (_closed) return;
    if (applied) apply_settings(_store->app_settings());
    emit record_applied();
}

void AccountSync::apply_settings(const Json& incoming) {
    if (!incoming.is_object() || incoming.empty()) return;
    const QStringList changed = _settings->merge_synced(incoming);
    emit settings_merged(incoming, changed);
}

void AccountSync::_on_settings_changed(const QStringList& keys) {
    if (!_has_account || _closed) return;
    // Kept as operations at once (so that a crash before the sync loses none), sent when the
    // settings store says the burst is over.
    for (const QString& key : keys) {
        const std::string name = key.toStdString();
        const auto it = _settings->record().find(name);
        if (it != _settings->record().end()) _store->change(account_ops::setting(name, *it), {}, false);
    }
}

void AccountSync::send_pending() {
    if (_settings->take_pending_sync()) _store->send();
}

} // namespace tavrin
