#include "ui/auth/auth_worker.h"

#include "core/accounts/account_manager.h"

#include <exception>

namespace tavrin::ui {

AuthWorker::AuthWorker(QString mode, QString login, QString password,
                       std::shared_ptr<AccountManager> accounts, QObject* parent)
    : QThread(parent), _mode(std::move(mode)), _login(std::move(login)), _password(std::move(password)),
      _accounts(std::move(accounts)) {}

void AuthWorker::run() {
    bool ok = false;
    try {
        ok = _mode == QLatin1String("register") ? _accounts->register_account(_login, _password, true)
                                                : _accounts->login(_login, _password, true);
    } catch (...) {
        ok = false;
    }
    _password.clear();
    emit finished_with_result(ok, _accounts->last_error());
}

} // namespace tavrin::ui
