#pragma once

// One registration or sign-in, run on a thread of its own so that the login screen stays
// responsive while the server (or its time-out) is waited for. The thread only calls the account
// manager and reports; the queued signal brings the outcome to the interface thread.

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
    // `mode` is "register" or "login".
    AuthWorker(QString mode, QString login, QString password, std::shared_ptr<AccountManager> accounts,
               QObject* parent = nullptr);

signals:
    // The outcome and the manager's failure code (empty on success).
    void finished_with_result(bool ok, const QString& error);

protected:
    void run() override;

private:
    QString _mode, _login, _password;
    std::shared_ptr<AccountManager> _accounts;
};

} // namespace tavrin::ui
