/*
 * Sends listens to one service through the queue, one request at a time on a fresh thread, with
 * "now playing" announces taking turns with batches. The caller supplies Submit and Announce
 * functions; the three factories at the end build them for the account's server and for Subsonic.
 * add() and now_playing() call send(), which starts a thread through _start(). The thread posts
 * _on_finished() back through the handoff; it settles the queue, arms the retry timer when needed,
 * and calls send() again. drain() closes the submitter, and from then on nothing new starts.
 */
#include "core/history/listen_submitter.h"

#include "core/net/subsonic.h"

#include <QUrlQuery>

#include "core/accounts/account_manager.h"
#include "core/threads/result_handoff.h"

#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace tavrin {

// A batch size of 0 becomes 1, so that front() always asks for at least one listen. The
// single-shot retry timer calls send() when a pause ends.
ListenSubmitter::ListenSubmitter(QString name, Submit submit, Announce announce, size_t batch,
                                 QString queue_file, QObject* parent)
    : QObject(parent), _name(std::move(name)), _submit(std::move(submit)), _announce(std::move(announce)),
      _batch(std::max<size_t>(1, batch)), _queue(std::move(queue_file)), _handoff(ResultHandoff::to(this)) {
    _retry = new QTimer(this);
    _retry->setSingleShot(true);
    connect(_retry, &QTimer::timeout, this, &ListenSubmitter::send);
}

// Gives the request under way one second before drain() cancels it; the handoff is closed only
// after that.
ListenSubmitter::~ListenSubmitter() {
    drain(QDeadlineTimer(1000));
    _handoff->close();
}

// The listen is queued even while a request or a pause runs; send() then returns at once and the
// listen waits for a later call.
void ListenSubmitter::add(const Listen& listen) {
    if (_closed) return;
    _queue.push(listen);
    emit waiting_changed(int(_queue.size()));
    send();
}

// Only the newest announce is kept: a second call before the submitter is free overwrites the
// first, which is never sent.
void ListenSubmitter::now_playing(const Listen& listen) {
    if (_closed || !_announce) return;
    _announce_next = listen;
    send();
}

// Both values are floored: (0, 500) gives a first pause of 1 ms and a cap of 500 ms; (3000, 1000)
// raises the cap to 3000 ms.
void ListenSubmitter::set_retry_delays(int first_ms, int max_ms) {
    _first_retry_ms = std::max(1, first_ms);
    _max_retry_ms = std::max(_first_retry_ms, max_ms);
}

// An announce goes first and is not held back by a retry pause, because the pause is checked only
// afterwards. A batch then waits for both the announce and the pause to finish.
void ListenSubmitter::send() {
    if (!_submit || _closed || _thread) return;
    if (_announce_next) {
        Listen listen = *std::exchange(_announce_next, std::nullopt);
        _start(
            [announce = _announce, listen, cancel = _cancel] {
                announce(listen, cancel);
                return Result{};
            },
            false);
        return;
    }
    // While the retry timer runs, batches stay queued; its timeout calls send() again.
    if (_queue.empty() || _retry->isActive()) return;
    _start(
        [submit = _submit, batch = _queue.front(_batch), cancel = _cancel] { return submit(batch, cancel); },
        true);
}

// Each request gets its own shared Result. The thread writes into the one it captured, so the next
// _start() replacing _result cannot pull that storage away from a running thread.
void ListenSubmitter::_start(std::function<Result()> work, bool batch) {
    auto result = std::make_shared<Result>();
    _result = result;
    _running_batch = batch;
    _thread = QThread::create([work = std::move(work), handoff = _handoff, result, batch, this] {
        // An exception from the service function becomes an empty Result; for a batch this reads
        // as "not answered", so it is retried.
        try {
            *result = work();
        } catch (...) {
            *result = Result{};
        }
        handoff->post([this, batch] { _on_finished(batch); });
    });
    _thread->setObjectName(_name);
    _thread->start();
}

void ListenSubmitter::_on_finished(bool batch) {
    // Without a thread, drain() has joined and settled this request already.
    if (!_thread) return;
    // The thread has already posted this call, so this join only waits for it to leave its
    // function.
    _thread->wait();
    delete _thread;
    _thread = nullptr;
    const Result result = *_result;
    // Settling comes before the _closed check, so listens a service finished during shutdown still
    // leave the queue.
    if (batch) _settle(result);
    if (_closed) return;
    if (batch) {
        if (result.done > 0) emit sent(int(result.done));
        if (!result.answered) emit failed();
        // The pause is the larger of the service's wait and the back-off. The back-off is 0 after
        // an answer; after failures in a row it is 2000, 4000, 8000… up to _max_retry_ms
        // (defaults). Example: an answer with wait_ms 5000 arms 5000 ms. The value is clamped to
        // between 1 ms and one hour.
        if (!result.answered || result.wait_ms > 0) {
            _retry_ms = result.answered ? 0
                        : _retry_ms     ? std::min(_retry_ms * 2, _max_retry_ms)
                                        : _first_retry_ms;
            _retry->start(int(std::clamp<qint64>(std::max<qint64>(result.wait_ms, _retry_ms), 1, 3'600'000)));
        }
    }
    send();
}

// Any answer resets the back-off. Only `done` listens are taken from the front, so a partial batch
// leaves the rest waiting.
void ListenSubmitter::_settle(const Result& result) {
    if (result.answered) _retry_ms = 0;
    if (result.done == 0) return;
    _queue.pop(result.done);
    emit waiting_changed(int(_queue.size()));
}

// Setting _closed first makes add(), now_playing() and send() ignore later calls, and a second
// drain() only reports the queue. The thread gets `deadline`, then a cancel and 500 ms more.
// Returns whether nothing is left waiting.
bool ListenSubmitter::drain(QDeadlineTimer deadline) {
    if (_closed) return _queue.empty();
    _closed = true;
    _retry->stop();
    if (QThread* thread = std::exchange(_thread, nullptr)) {
        bool joined = thread->wait(deadline);
        if (!joined) {
            _cancel->cancel();
            joined = thread->wait(QDeadlineTimer(500));
        }
        if (joined) {
            // A joined thread will post _on_finished() too late to act (_thread is null), so a
            // finished batch is settled here.
            if (_running_batch) _settle(*_result);
            delete thread;
        } else {
            std::printf("%s thread did not stop in time\n", qPrintable(_name));
            std::fflush(stdout);
            // A thread that would not stop is left running and deletes itself when it finishes.
            connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        }
    }
    return _queue.empty();
}

// Posts url and played_at for each listen. A missing manager, a transport error or status 0 gives
// an unanswered Result, which is retried. A 200 marks the whole batch done. A 400 or 413 drops it.
// Any other status is retried with back-off.
ListenSubmitter::Submit server_history_submit(std::shared_ptr<AccountManager> accounts) {
    using Result = ListenSubmitter::Result;
    return [accounts](const std::vector<Listen>& batch, const net::CancelPtr& cancel) {
        Json listens = Json::array();
        for (const Listen& listen : batch)
            listens.push_back({{"url", listen.url.toStdString()}, {"played_at", listen.played_at_ms}});
        const auto answer =
            accounts
                ? accounts->ask_signed_in("/history/record", {{"listens", std::move(listens)}}, 10.0, cancel)
                : std::nullopt;
        Result result;
        if (!answer || !answer->error.empty() || answer->status == 0) return result;
        if (answer->status == 200) return Result{batch.size(), true, 0};
        if (answer->status == 400 || answer->status == 413) {
            // Checked here before: a refusal means the batch can never be stored.
            std::printf("Listening history: the server refused %zu listens; they are dropped\n",
                        batch.size());
            std::fflush(stdout);
            return Result{batch.size(), true, 0};
        }
        return result; // busy or failing: tried again
    };
}

namespace {

// The static_cast rests on the kind() check; any other server kind yields null.
const SubsonicServerConnection* subsonic_of(const ServerConnectionPtr& server) {
    return server && server->kind() == ServerKind::subsonic
               ? static_cast<const SubsonicServerConnection*>(server.get())
               : nullptr;
}

} // namespace

// With no Subsonic server or no active login, the batch is reported unanswered and retried. Each
// listen that has an id adds an id/time pair to one scrobble request.
ListenSubmitter::Submit subsonic_scrobble_submit(std::shared_ptr<AccountManager> accounts) {
    using Result = ListenSubmitter::Result;
    return [accounts](const std::vector<Listen>& batch, const net::CancelPtr& cancel) {
        const ServerConnectionPtr server = accounts ? accounts->server() : nullptr;
        const SubsonicServerConnection* subsonic = subsonic_of(server);
        if (!subsonic || !accounts->active_login()) return Result{};
        QUrlQuery query;
        for (const Listen& listen : batch) {
            const QString id = subsonic::id_of(listen.url);
            if (id.isEmpty()) continue;
            query.addQueryItem(QStringLiteral("id"), id);
            query.addQueryItem(QStringLiteral("time"), QString::number(listen.played_at_ms));
        }
        // If no listen in the batch has a Subsonic id, the whole batch counts as done and no
        // request is made.
        if (query.isEmpty()) return Result{batch.size(), true, 0};
        query.addQueryItem(QStringLiteral("submission"), QStringLiteral("true"));
        net::Request request;
        request.timeout_s = 10.0;
        request.cancel = cancel;
        const subsonic::Answer answer = subsonic::call(*subsonic, QStringLiteral("scrobble"), query, request);
        if (answer.ok()) return Result{batch.size(), true, 0};
        if (answer.status == subsonic::Answer::Status::failed && answer.code == subsonic::ERROR_NOT_FOUND) {
            // A track gone from the server cannot be counted there any more.
            std::printf("Listening history: the Subsonic server no longer knows %zu listened tracks\n",
                        batch.size());
            std::fflush(stdout);
            return Result{batch.size(), true, 0};
        }
        return Result{}; // away or failing: tried again
    };
}

// Sends nothing when the server, id or login is missing. The answer is ignored, as announces are
// never retried.
ListenSubmitter::Announce subsonic_now_playing(std::shared_ptr<AccountManager> accounts) {
    return [accounts](const Listen& listen, const net::CancelPtr& cancel) {
        const ServerConnectionPtr server = accounts ? accounts->server() : nullptr;
        const SubsonicServerConnection* subsonic = subsonic_of(server);
        const QString id = subsonic::id_of(listen.url);
        if (!subsonic || id.isEmpty() || !accounts->active_login()) return;
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("id"), id);
        query.addQueryItem(QStringLiteral("submission"), QStringLiteral("false"));
        net::Request request;
        request.timeout_s = 10.0;
        request.cancel = cancel;
        subsonic::call(*subsonic, QStringLiteral("scrobble"), query, request);
    };
}

} // namespace tavrin
