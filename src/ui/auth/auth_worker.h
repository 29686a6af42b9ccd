#pragma once

// One registration or sign-in, run on a thread of its own so that the login screen stays
// responsive while the server (or its time-out) is waited for. The thread only calls the account
// manager and reports the outcome of its own call in its signal; the queued signal brings it to
// the interface thread. stop() cancels the request and joins the thread within a deadline.

#include "core/net/cancel_token.h"

#include <QDeadlineTimer>
#include <QString>
#include <QThread>

#include <memory>

namespace tavrin {
class AccountManager;
}

namespace tavrin::ui {

class AuthWorker : public QThread {
    Q_OBJECT
public:
    static constexpr int STOP_MS = 2000;

    // `mode` is "register" or "login". With `server` (a base address), what answers there is
    // found out first and the account manager is pointed at it.
    AuthWorker(QString mode, QString login, QString password, std::shared_ptr<AccountManager> accounts,
               QObject* parent = nullptr, QString server = {});
    ~AuthWorker() override;

    // Cancels the request under way and waits for the thread until `deadline`. True when the
    // thread has ended.
    bool stop(QDeadlineTimer deadline);

signals:
    // The outcome and the manager's failure code (empty on success).
    void finished_with_result(bool ok, const QString& error);
    // What answers at the server address: a Tavrin server (false) or a Subsonic server (true).
    void server_found(bool subsonic);

protected:
    void run() override;

private:
    QString _mode, _login, _password, _server;
    std::shared_ptr<AccountManager> _accounts;
    net::CancelPtr _cancel = net::CancelToken::make();
};

} // namespace tavrin::ui
