#pragma once

// Sends listens to one service (the account's server, ListenBrainz, Last.fm), in order and in
// batches, from a queue kept on disk: a listen is never lost to a crash or to a service that is
// away. One request at a time runs on a thread of the submitter's own: a batch, or the newest
// "now playing" (which is never queued: only the track playing now matters, and one that fails
// is let go). A batch that gets no answer is tried again after a pause that doubles up to a
// minute, or after the pause the service asked for (a rate limit). What a service refuses as
// invalid is dropped by the service's own function, with a line on the output. drain() waits for
// the request under way within a deadline and cancels it after; what is not sent stays in the
// queue for the next start.

#include "core/history/listen.h"
#include "core/history/listen_queue.h"
#include "core/net/cancel_token.h"

#include <QDeadlineTimer>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QThread;
class QTimer;

namespace tavrin {

class ResultHandoff;

class ListenSubmitter : public QObject {
    Q_OBJECT
public:
    struct Result {
        size_t done = 0;       // listens from the front that are finished (stored or dropped)
        bool answered = false; // the service answered (a batch that was not is tried again)
        qint64 wait_ms = 0;    // the service asked for a pause before the next request
    };
    // Runs on the submitter's thread.
    using Submit = std::function<Result(const std::vector<Listen>& batch, const net::CancelPtr& cancel)>;
    using Announce = std::function<void(const Listen& listen, const net::CancelPtr& cancel)>;

    // `name` names the thread; `queue_file` empty keeps the queue in memory only.
    ListenSubmitter(QString name, Submit submit, Announce announce, size_t batch, QString queue_file,
                    QObject* parent = nullptr);
    ~ListenSubmitter() override;

    void add(const Listen& listen);
    // "Now playing": sent when the submitter is next free, replacing one not sent yet.
    void now_playing(const Listen& listen);
    // Sends what waits (nothing while a request is under way or a pause runs).
    void send();
    size_t waiting() const { return _queue.size(); }
    bool sending() const { return _thread != nullptr; }
    void set_retry_delays(int first_ms, int max_ms);
    bool drain(QDeadlineTimer deadline);

signals:
    // A batch finished: `count` listens stored or dropped.
    void sent(int count);
    // A batch got no usable answer; it waits for the next try.
    void failed();
    // The number of listens waiting changed.
    void waiting_changed(int count);

private:
    void _start(std::function<Result()> work, bool batch);
    void _on_finished(bool batch);
    void _settle(const Result& result);

    QString _name;
    Submit _submit;
    Announce _announce;
    size_t _batch;
    ListenQueue _queue;
    std::shared_ptr<ResultHandoff> _handoff;
    net::CancelPtr _cancel = net::CancelToken::make();
    QThread* _thread = nullptr;
    bool _running_batch = false;
    std::shared_ptr<Result> _result;
    std::optional<Listen> _announce_next;
    QTimer* _retry = nullptr;
    int _first_retry_ms = 2000;
    int _max_retry_ms = 60000;
    int _retry_ms = 0;
    bool _closed = false;
};

// The account's server as a listening service: batches of up to 1 000 to "/history/record".
class AccountManager;
ListenSubmitter::Submit server_history_submit(std::shared_ptr<AccountManager> accounts);
// The same listens on a Subsonic server: `scrobble` with submission=true, in batches (the
// protocol takes several ids at once), and "now playing" as a scrobble with submission=false.
ListenSubmitter::Submit subsonic_scrobble_submit(std::shared_ptr<AccountManager> accounts);
ListenSubmitter::Announce subsonic_now_playing(std::shared_ptr<AccountManager> accounts);

} // namespace tavrin
