/*
 * Sends queued listens to the account's server one batch at a time on a worker thread, and settles
 * each batch back on the sender's thread. send() copies up to BATCH listens from the front of the
 * queue and posts them as JSON. The worker's outcome comes back through the handoff to
 * _on_finished, which pops the batch or arms a retry. Listens are only added at the back, and
 * send() refuses while a thread exists, so the front entries stay the batch until it is settled.
 */
#include "core/history/history_sender.h"

#include "core/accounts/account_manager.h"
#include "core/threads/result_handoff.h"

#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace tavrin {

namespace {

constexpr double SEND_TIMEOUT_S = 10.0;

} // namespace

HistorySender::HistorySender(std::shared_ptr<AccountManager> accounts, QString queue_file, QObject* parent)
    : QObject(parent), _accounts(std::move(accounts)), _queue(std::move(queue_file)),
      _handoff(ResultHandoff::to(this)) {
    _retry = new QTimer(this);
    _retry->setSingleShot(true);
    connect(_retry, &QTimer::timeout, this, &HistorySender::send);
}

HistorySender::~HistorySender() {
    // Waits at most about 1.5 s: 1 s for the batch under way, then 0.5 s more after cancelling.
    drain(QDeadlineTimer(1000));
    _handoff->close();
}

void HistorySender::add(const Listen& listen) {
    if (_closed) return;
    _queue.push(listen);
    send();
}

void HistorySender::set_retry_delays(int first_ms, int max_ms) {
    _first_retry_ms = std::max(1, first_ms);
    _max_retry_ms = std::max(_first_retry_ms, max_ms);
}

void HistorySender::send() {
    if (!_accounts || _closed || _thread || _queue.empty()) return;
    _retry->stop();
    const std::vector<Listen> batch = _queue.front(BATCH);
    Json listens = Json::array();
    for (const Listen& listen : batch)
        listens.push_back({{"url", listen.url.toStdString()}, {"played_at", listen.played_at_ms}});
    // Starts as failed, so a worker that is cancelled or gets no answer reports failure. It is
    // shared so that drain() can settle from it after joining, even if the posted callback never
    // runs.
    auto result = std::make_shared<std::pair<Outcome, size_t>>(Outcome::failed, batch.size());
    _result = result;
    _thread = QThread::create([accounts = _accounts, handoff = _handoff, cancel = _cancel, result,
                               body = Json{{"listens", std::move(listens)}}, this] {
        const auto answer = accounts->ask_signed_in("/history/record", body, SEND_TIMEOUT_S, cancel);
        // Status 200 stores the batch. Status 400 or 413 with no transport error marks it refused,
        // and it is dropped. Anything else stays failed and is retried.
        if (answer && answer->error.empty() && answer->status == 200)
            result->first = Outcome::stored;
        else if (answer && answer->error.empty() && (answer->status == 400 || answer->status == 413))
            result->first = Outcome::refused;
        handoff->post(
            [this, outcome = result->first, count = result->second] { _on_finished(outcome, count); });
    });
    _thread->setObjectName(QStringLiteral("history send"));
    _thread->start();
}

void HistorySender::_on_finished(Outcome outcome, size_t count) {
    // Without a thread, drain() has joined and settled this batch already.
    if (!_thread) return;
    _thread->wait();
    delete _thread;
    _thread = nullptr;
    _settle(outcome, count);
    if (_closed) return;
    if (outcome == Outcome::failed) {
        emit failed();
        // With the defaults, the delays go 2000, 4000, 8000, 16000, 32000, then 60000 for each
        // later failure; a settled batch resets the delay to 0.
        _retry_ms = _retry_ms ? std::min(_retry_ms * 2, _max_retry_ms) : _first_retry_ms;
        _retry->start(_retry_ms);
        return;
    }
    emit sent(outcome == Outcome::stored ? int(count) : 0);
    send();
}

void HistorySender::_settle(Outcome outcome, size_t count) {
    if (outcome == Outcome::failed) return;
    if (outcome == Outcome::refused) {
        std::printf("Listening history: the server refused %zu listens; they are dropped\n", count);
        std::fflush(stdout);
    }
    _retry_ms = 0;
    _queue.pop(count);
}

bool HistorySender::drain(QDeadlineTimer deadline) {
    if (_closed) return _queue.empty();
    _closed = true;
    _retry->stop();
    // Taking the thread out first makes a late _on_finished return without settling this batch a
    // second time.
    if (QThread* thread = std::exchange(_thread, nullptr)) {
        bool joined = thread->wait(deadline);
        if (!joined) {
            _cancel->cancel();
            joined = thread->wait(QDeadlineTimer(500));
        }
        if (joined) {
            _settle(_result->first, _result->second);
            delete thread;
        } else {
            std::printf("History thread did not stop in time\n");
            std::fflush(stdout);
            connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        }
    }
    return _queue.empty();
}

} // namespace tavrin
