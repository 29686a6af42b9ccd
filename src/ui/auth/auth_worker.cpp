#include "ui/auth/auth_worker.h"

#include "core/accounts/account_manager.h"
#include "core/net/server_address.h"

#include <exception>

namespace tavrin::ui {

AuthWorker::AuthWorker(QString mode, QString login, QString password,
                       std::shared_ptr<AccountManager> accounts, QObject* parent, QString server)
    : QThread(parent), _mode(std::move(mode)), _login(std::move(login)), _password(std::move(password)),
      _server(std::move(server)), _accounts(std::move(accounts)) {}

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
        if (!_server.isEmpty()) {
            const ServerProbe probe = probe_server(_server, _cancel);
            switch (probe.outcome) {
            case ServerProbe::Outcome::unreachable:
                emit finished_with_result(false, QStringLiteral("network_error"));
                return;
            case ServerProbe::Outcome::certificate:
                emit finished_with_result(false, QStringLiteral("certificate: ") + probe.detail);
                return;
            case ServerProbe::Outcome::neither:
                emit finished_with_result(false, QStringLiteral("not_a_server"));
                return;
            case ServerProbe::Outcome::tavrin:
            case ServerProbe::Outcome::subsonic:
                break;
            }
            const bool subsonic = probe.outcome == ServerProbe::Outcome::subsonic;
            _accounts->use_server(_server, subsonic ? ServerKind::subsonic : ServerKind::tavrin);
            emit server_found(subsonic);
        }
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
