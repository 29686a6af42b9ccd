#pragma once

// The account's connection to one listening service (ListenBrainz, Last.fm): the secret that
// lets Tavrin submit for the listener (a token, a session key), kept in the desktop's credential
// store under the account's login (never in a file or a log line); while one is kept, the
// listens and "now playing" go to the service through a submitter of its own with a queue on disk
// per login. How a secret is obtained is each service's own (the subclasses); reading, checking
// and writing it run on a thread of the connection's own, and shutdown() stops that thread and
// the submitter within a deadline.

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

class ListenServiceConnection : public QObject {
    Q_OBJECT
public:
    struct State {
        bool configured = true; // the service can be offered at all
        bool connected = false; // a secret is kept and listens go to the service
        bool busy = false;      // a secret is being read, checked or waited for
        QString user_name;      // the service's account, when it named it
        int waiting = 0;        // listens waiting for the service
        QString error;          // the last attempt's failure, for the page
        QString note;           // what the listener should do now (approve in the browser)
    };

    ~ListenServiceConnection() override;

    const State& state() const { return _state; }
    ListenSubmitter* submitter() const { return _submitter; }
    // Forgets the secret; listens stop going to the service (those waiting are dropped with it).
    void disconnect_service();
    void shutdown(QDeadlineTimer deadline);

signals:
    void state_changed(const tavrin::ListenServiceConnection::State& state);

protected:
    // `service` names the entries in the credential store and the queue's file.
    ListenServiceConnection(QString service, std::shared_ptr<AccountManager> accounts,
                            ListeningHistory* history, QString folder, QObject* parent);

    // The submitter that sends with `secret` (the queue's file given).
    virtual ListenSubmitter* make_submitter(const QString& secret, const QString& queue_file) = 0;

    bool has_account() const { return _accounts && !_login.isEmpty(); }
    // Reads the kept secret and uses it: called once by the subclass, when it is whole.
    void use_kept_secret();
    // Runs `work` on the connection's thread; what it returns runs on this object's thread
    // (not after shutdown). False while another runs.
    bool start(const QString& name, std::function<std::function<void()>()> work);
    // On the connection's thread: keeps `secret`; true when the store took it.
    bool keep_secret(const QString& secret) const;
    // Starts sending with `secret`.
    void use_secret(const QString& secret);
    void tell();

    State _state;
    bool _closed = false;

private:
    QString _service;
    std::shared_ptr<AccountManager> _accounts;
    ListeningHistory* _history;
    QString _queue_file;
    QString _login;
    std::shared_ptr<ResultHandoff> _handoff;
    QThread* _thread = nullptr;
    ListenSubmitter* _submitter = nullptr;
};

} // namespace tavrin

Q_DECLARE_METATYPE(tavrin::ListenServiceConnection::State)
