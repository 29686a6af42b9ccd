#pragma once

// The account's ListenBrainz connection: the user's token, kept in the desktop's credential
// store (never in a file or a log line), checked with the service before it is kept; while one is
// kept and the switch is on, the listens and "now playing" go to the service through a submitter
// of its own with a queue on disk per login. The service's address is a setting, for
// ListenBrainz-compatible services (Maloja, Koito). Reading, checking and writing the token run
// on a thread of the connection's own; shutdown() stops it and the submitter within a deadline.

#include "core/history/listen.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QThread;

namespace tavrin {

class AccountManager;
class ListenSubmitter;
class ListeningHistory;
class ResultHandoff;
class SettingsStore;

class ListenBrainzConnection : public QObject {
    Q_OBJECT
public:
    static constexpr const char* SERVER_KEY = "listenbrainz_server";

    struct State {
        bool connected = false; // a token is kept and listens go to the service
        bool busy = false;      // a token is being checked or read
        QString user_name;      // the account the service named for the token
        int waiting = 0;        // listens waiting for the service
        QString error;          // the last check's failure, for the page
    };

    // Without an account (or a login) nothing is kept or sent. `folder`: where the queue lives.
    ListenBrainzConnection(std::shared_ptr<AccountManager> accounts, ListeningHistory* history,
                           SettingsStore* settings, QString folder, QObject* parent = nullptr);
    ~ListenBrainzConnection() override;

    const State& state() const { return _state; }
    QString server() const;
    ListenSubmitter* submitter() const { return _submitter; }

    // Checks `token` with the service at `server` (empty: ListenBrainz itself); a valid one is
    // kept and listens start going there.
    void connect_token(const QString& token, const QString& server);
    // Forgets the token; listens stop going to the service (those waiting are dropped with it).
    void disconnect_service();
    void shutdown(QDeadlineTimer deadline);

signals:
    void state_changed(const tavrin::ListenBrainzConnection::State& state);

private:
    // Runs `work` on the connection's thread; what it returns runs on this object's thread.
    void _start(const QString& name, std::function<std::function<void()>()> work);
    void _use_token(const QString& token);
    void _tell();

    std::shared_ptr<AccountManager> _accounts;
    ListeningHistory* _history;
    SettingsStore* _settings;
    QString _queue_file;
    QString _login;
    std::shared_ptr<ResultHandoff> _handoff;
    QThread* _thread = nullptr;
    ListenSubmitter* _submitter = nullptr;
    State _state;
    bool _closed = false;
};

} // namespace tavrin

Q_DECLARE_METATYPE(tavrin::ListenBrainzConnection::State)
