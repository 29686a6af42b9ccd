#pragma once

// Signing in with the saved login off the interface thread, owned by the top-level window.
//
// The sign-in waits for the server: with a server that accepts the connection and never answers,
// that is the request's whole time-out. The window shows its splash at once and learns the
// outcome from `finished`. stop() cancels the request and joins the thread within a deadline; a
// thread that is still busy then (the credential store has not answered yet) is let go to
// delete itself, holding what it touches through shared ownership and reporting nowhere.

#include "core/accounts/account_manager.h"
#include "core/net/cancel_token.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <memory>

class QThread;

namespace tavrin {

class ResultHandoff;

class SavedLoginCheck : public QObject {
    Q_OBJECT
public:
    static constexpr int STOP_MS = 1000;

    explicit SavedLoginCheck(std::shared_ptr<AccountManager> accounts, QObject* parent = nullptr);
    // Stops with STOP_MS when the owner has not done it.
    ~SavedLoginCheck() override;

    // Starts the sign-in; once per check.
    void start();
    // Started, not stopped, and its outcome not delivered yet.
    bool running() const { return _running; }
    // Cancels the request and waits for the thread until `deadline`. True when it has ended.
    // Nothing is reported afterwards.
    bool stop(QDeadlineTimer deadline);

signals:
    // On the interface thread, once: the outcome of the sign-in (see AccountManager).
    void finished(const tavrin::AccountManager::SavedLoginOutcome& outcome);

private:
    std::shared_ptr<AccountManager> _accounts;
    std::shared_ptr<ResultHandoff> _handoff;
    net::CancelPtr _cancel = net::CancelToken::make();
    QThread* _thread = nullptr;
    bool _running = false;
};

} // namespace tavrin
