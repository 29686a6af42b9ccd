/*
 * Runs a LyricsFetcher on one detached thread and keeps settled answers in memory on the service's
 * own thread. request() replaces the single pending query, so only the newest query not yet taken
 * is fetched. The thread takes it under the shared mutex and fetches it with a fresh cancel token.
 * It then posts the answer through the handoff to _on_answer. shutdown() stops the loop, cancels
 * the fetch in flight and waits for the thread's end or the deadline.
 */
#include "workers/lyrics_service.h"

#include "core/settings/settings_store.h"
#include "core/threads/result_handoff.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace tavrin {

// What the thread touches, alive for as long as either side holds it: a thread let go at
// shutdown ends on its own without reaching the service.
struct LyricsService::Shared {
    explicit Shared(LyricsFetcher::Options options) : fetcher(std::move(options)) {}

    LyricsFetcher fetcher;
    std::shared_ptr<ResultHandoff> handoff;
    std::function<void(LyricsAnswer)> deliver; // runs on the service's thread
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<LyricsQuery> pending;
    // The token of the fetch in flight, null between fetches, so shutdown can cancel it.
    net::CancelPtr current;
    bool stop = false;
    bool ended = false;

    static void run(const std::shared_ptr<Shared>& self) {
        for (;;) {
            LyricsQuery query;
            net::CancelPtr cancel;
            {
                std::unique_lock lock(self->mutex);
                self->wake.wait(lock, [&] { return self->stop || self->pending; });
                if (self->stop) break;
                query = std::move(*self->pending);
                self->pending.reset();
                cancel = self->current = net::CancelToken::make();
            }
            LyricsAnswer answer = self->fetcher.fetch(query, cancel);
            {
                std::lock_guard lock(self->mutex);
                self->current.reset();
                // A stop that came during the fetch drops the answer instead of posting it.
                if (self->stop) break;
            }
            self->handoff->post([deliver = self->deliver, answer = std::move(answer)] { deliver(answer); });
        }
        std::lock_guard lock(self->mutex);
        // shutdown waits on this flag, which is set under the mutex.
        self->ended = true;
        self->wake.notify_all();
    }
};

LyricsService::LyricsService(LyricsFetcher::Options options, SettingsStore* settings, QObject* parent)
    : QObject(parent), _shared(std::make_shared<Shared>(std::move(options))), _settings(settings) {
    qRegisterMetaType<LyricsAnswer>();
    _shared->handoff = ResultHandoff::to(this);
    _shared->deliver = [this](const LyricsAnswer& answer) { _on_answer(answer); };
    // The thread holds its own reference to Shared, so the fetcher and mutex stay alive if it
    // outlasts the service.
    std::thread([shared = _shared] {
        pthread_setname_np(pthread_self(), "TavrinLyrics");
        Shared::run(shared);
    }).detach();
}

LyricsService::~LyricsService() {
    shutdown(QDeadlineTimer(SHUTDOWN_MS));
}

void LyricsService::set_lrclib_enabled(bool on) {
    if (_shared->fetcher.lrclib_enabled() == on) return;
    _shared->fetcher.set_lrclib_enabled(on);
    // What the server alone said (nothing) is no longer the whole answer, and the other way.
    for (auto it = _kept.begin(); it != _kept.end();) {
        // Turning LRCLIB on drops kept answers without lyrics, since LRCLIB may now find some.
        // Turning it off drops every answer LRCLIB gave.
        if (on ? !it->lyrics : it->source == LyricsSource::lrclib) {
            _kept_order.removeOne(it.key());
            it = _kept.erase(it);
        } else {
            ++it;
        }
    }
}

bool LyricsService::lrclib_enabled() const {
    return _shared->fetcher.lrclib_enabled();
}

std::optional<LyricsAnswer> LyricsService::at_hand(const QString& key) {
    // The setting is read on each call, so a change made elsewhere clears stale entries before the
    // lookup.
    if (_settings) set_lrclib_enabled(_settings->flag(LRCLIB_SETTING, false));
    const auto it = _kept.constFind(key);
    if (it == _kept.constEnd()) return std::nullopt;
    return *it;
}

void LyricsService::request(const LyricsQuery& query) {
    if (_shut_down) return;
    if (_settings) set_lrclib_enabled(_settings->flag(LRCLIB_SETTING, false));
    std::lock_guard lock(_shared->mutex);
    _shared->pending = query;
    _shared->wake.notify_all();
}

void LyricsService::_on_answer(const LyricsAnswer& answer) {
    if (answer.settled) {
        if (!_kept.contains(answer.key)) {
            _kept_order.append(answer.key);
            // Eviction goes by first insertion: a key answered again keeps its place, and the
            // oldest key leaves once more than KEPT_IN_MEMORY are held. Unsettled answers are
            // emitted but never kept.
            if (_kept_order.size() > KEPT_IN_MEMORY) _kept.remove(_kept_order.takeFirst());
        }
        _kept.insert(answer.key, answer);
    }
    emit answered(answer);
}

bool LyricsService::shutdown(QDeadlineTimer deadline) {
    // A second call returns true without waiting.
    if (_shut_down) return true;
    _shut_down = true;
    _shared->handoff->close();
    std::unique_lock lock(_shared->mutex);
    _shared->stop = true;
    _shared->pending.reset();
    if (_shared->current) _shared->current->cancel();
    _shared->wake.notify_all();
    // The thread was detached at start: it holds what it touches, so one that outlasts the
    // deadline (a disk that hangs) ends later on its own.
    const auto ended = [this] { return _shared->ended; };
    if (deadline.isForever()) {
        _shared->wake.wait(lock, ended);
        return true;
    }
    // Returns whether the thread ended in time; an expired deadline gives a zero wait, which
    // reports the current state.
    return _shared->wake.wait_for(lock, std::chrono::milliseconds(deadline.remainingTime()), ended);
}

} // namespace tavrin
