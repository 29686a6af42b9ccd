#include "core/account_data/account_sync.h"

#include "core/account_data/account_data_store.h"
#include "core/settings/settings_store.h"

namespace tavrin {

AccountSync::AccountSync(AccountDataStore* store, SettingsStore* settings, bool has_account, QObject* parent)
    : QObject(parent), _store(store), _settings(settings), _has_account(has_account) {
    connect(_store, &AccountDataStore::loaded, this, &AccountSync::apply);
    connect(_settings, &SettingsStore::sync_due, this, [this] { save(); });
}

void AccountSync::apply_local_copy() {
    // The lists, the synchronised settings and the first restore come from this machine's last
    // run at once; without a copy they wait for the server's record.
    const Json local = _store->load_local_copy();
    if (!local.empty()) apply(local);
}

void AccountSync::fetch() {
    if (_has_account && !_closed) _store->fetch();
}

void AccountSync::apply(const Json& record) {
    if (_closed) return;
    // An empty record brought nothing: the lists and the settings stay as they are.
    if (_store->apply_lists(record)) {
        const auto settings = record.find("app_settings");
        apply_settings(settings != record.end() && settings->is_object() ? *settings : Json::object());
    }
    emit record_applied();
}

void AccountSync::apply_settings(const Json& incoming) {
    if (!incoming.is_object() || incoming.empty()) return;
    const QStringList changed = _settings->merge_synced(incoming);
    emit settings_merged(incoming, changed);
}

void AccountSync::save(Json updates) {
    if (_has_account && !_closed) _store->save(std::move(updates));
}

void AccountSync::send_pending() {
    if (_settings->take_pending_sync()) save();
}

} // namespace tavrin
