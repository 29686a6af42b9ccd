#include "ui/auth/auth_worker.h"

#include "core/accounts/account_manager.h"

#include <exception>

namespace tavrin::ui {

AuthWorker::AuthWorker(QString mode, QString login, QString password,
                       std::shared_ptr<AccountManager> accounts, QObject* parent)
    : QThread(parent), _mode(std::move(mode)), _login(std::move(login)), _password(std::move(password)),
      _accounts(std::move(accounts)) {}

AuthWorker::~AuthWorker() {
    // The owner stops the worker first; this is the last guard against destroying a running
    // thread, which would abort the program.
    if (!stop(QDeadlineTimer(STOP_MS))) wait();
}

bool AuthWorker::stop(QDeadlineTimer deadline) {
    _cancel->cancel();
    return wait(deadline);
}

void AuthWorker::run() {
    AccountManager::Outcome outcome;
    try {
        outcome = _mode == QLatin1String("register")
                      ? _accounts->register_with_outcome(_login, _password, true, _cancel)
                      : _accounts->login_with_outcome(_login, _password, true, _cancel);
    } catch (...) {
        outcome = {false, QStringLiteral("network_error")};
    }
    _password.clear();
    emit finished_with_result(outcome.ok, outcome.error);
}

} // namespace tavrin::ui
