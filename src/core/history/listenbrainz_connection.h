#pragma once

// The account's ListenBrainz connection: the user's token, checked with the service before it is
// kept. The service's address is a setting, for ListenBrainz-compatible services (Maloja, Koito).

#include "core/history/listen_service_connection.h"

namespace tavrin {

class SettingsStore;

class ListenBrainzConnection : public ListenServiceConnection {
    Q_OBJECT
public:
    static constexpr const char* SERVER_KEY = "listenbrainz_server";

    // Without an account (or a login) nothing is kept or sent. `folder`: where the queue lives.
    ListenBrainzConnection(std::shared_ptr<AccountManager> accounts, ListeningHistory* history,
                           SettingsStore* settings, QString folder, QObject* parent = nullptr);

    QString server() const;
    // Checks `token` with the service at `server` (empty: ListenBrainz itself); a valid one is
    // kept and listens start going there.
    void connect_token(const QString& token, const QString& server);

protected:
    ListenSubmitter* make_submitter(const QString& secret, const QString& queue_file) override;

private:
    SettingsStore* _settings;
};

} // namespace tavrin
