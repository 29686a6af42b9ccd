#pragma once

// Sends the listens to the account's server, in order and in batches, from a queue kept on disk:
// a listen is never lost to a crash or to a server that is away. A batch goes on a thread of the
// sender's own, one at a time; a batch that gets no answer (or a busy or failing server) is tried
// again after a pause that doubles up to a minute; one the server refuses as invalid is dropped
// with a line on the output, the rest kept. drain() waits for the batch under way within a
// deadline and cancels it after; what is not sent stays in the queue for the next start.

#include "core/history/listen.h"
#include "core/history/listen_queue.h"
#include "core/net/cancel_token.h"

#include <QDeadlineTimer>
#include <QObject>

#include <memory>

class QThread;
class QTimer;

namespace tavrin {

class AccountManager;
class ResultHandoff;

class HistorySender : public QObject {
    Q_OBJECT
public:
    static constexpr size_t BATCH = 1000; // the server's limit per request

    // `queue_file` empty: the queue lives in memory only. Without an account nothing is sent
    // (the listens still wait in the queue).
    HistorySender(std::shared_ptr<AccountManager> accounts, QString queue_file, QObject* parent = nullptr);
    ~HistorySender() override;

    void add(const Listen& listen);
    // Sends what waits (nothing while a batch is under way).
    void send();
    size_t waiting() const { return _queue.size(); }
    bool sending() const { return _thread != nullptr; }
    void set_retry_delays(int first_ms, int max_ms);
    bool drain(QDeadlineTimer deadline);

signals:
    // A batch was stored (`count` listens) or refused for good (`count` 0, dropped).
    void sent(int count);
    // A batch got no usable answer; it waits for the next try.
    void failed();

private:
    enum class Outcome { stored, refused, failed };
    void _on_finished(Outcome outcome, size_t count);
    void _settle(Outcome outcome, size_t count);

    std::shared_ptr<AccountManager> _accounts;
    ListenQueue _queue;
    std::shared_ptr<ResultHandoff> _handoff;
    net::CancelPtr _cancel = net::CancelToken::make();
    QThread* _thread = nullptr;
    std::shared_ptr<std::pair<Outcome, size_t>> _result;
    QTimer* _retry = nullptr;
    int _first_retry_ms = 2000;
    int _max_retry_ms = 60000;
    int _retry_ms = 0;
    bool _closed = false;
};

} // namespace tavrin
