#include "core/accounts/saved_login_check.h"

#include "core/threads/result_handoff.h"

#include <QThread>

#include <cstdio>

namespace tavrin {

SavedLoginCheck::SavedLoginCheck(std::shared_ptr<AccountManager> accounts, QObject* parent)
    : QObject(parent), _accounts(std::move(accounts)), _handoff(ResultHandoff::to(this)) {}

SavedLoginCheck::~SavedLoginCheck() {
    stop(QDeadlineTimer(STOP_MS));
}

void SavedLoginCheck::start() {
    if (_thread || _cancel->cancelled()) return;
    _running = true;
    _thread = QThread::create([accounts = _accounts, handoff = _handoff, cancel = _cancel, this] {
        AccountManager::SavedLoginOutcome outcome;
        try {
            outcome = accounts->activate_saved_login_with_outcome(cancel);
        } catch (...) {
            outcome = {};
        }
        handoff->post([this, outcome] {
            if (!_running) return;
            _running = false;
            emit finished(outcome);
        });
    });
    _thread->setObjectName(QStringLiteral("saved login"));
    _thread->setParent(this);
    _thread->start();
}

bool SavedLoginCheck::stop(QDeadlineTimer deadline) {
    _running = false;
    _cancel->cancel();
    _handoff->close();
    if (!_thread) return true;
    QThread* thread = std::exchange(_thread, nullptr);
    if (thread->wait(deadline)) {
        delete thread;
        return true;
    }
    // The request is cancelled; only the credential store can still keep it (it answers within
    // its own time-out). The thread is let go and deletes itself when it ends.
    std::printf("Saved login check did not stop in time\n");
    std::fflush(stdout);
    thread->setParent(nullptr);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    return false;
}

} // namespace tavrin
