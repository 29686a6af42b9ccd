/*
 * Runs Last.fm's desktop authentication for the account and, once a session key is kept, builds
 * the submitter that sends with it. begin_authorization() fetches a token on the connection's
 * worker, then shows the approval page and arms a single-shot poll timer. Each _poll() asks for
 * the session on the worker and then keeps the key, rearms the timer, or ends in _fail(). The
 * worker's results come back as closures run on this object's thread, which is where _token, the
 * timer and _state change.
 */
#include "core/history/lastfm_connection.h"

#include "core/history/listen_submitter.h"

#include <QTimer>

namespace tavrin {

LastfmConnection::LastfmConnection(std::shared_ptr<AccountManager> accounts, ListeningHistory* history,
                                   QString folder, lastfm::Application app, QObject* parent)
    : ListenServiceConnection(QStringLiteral("Last.fm"), std::move(accounts), history, std::move(folder),
                              parent),
      _app(std::move(app)) {
    _poll_timer = new QTimer(this);
    // Single-shot and restarted only after each answer, so session requests never overlap even
    // when one takes longer than the interval.
    _poll_timer->setSingleShot(true);
    _poll_timer->setInterval(POLL_MS);
    connect(_poll_timer, &QTimer::timeout, this, &LastfmConnection::_poll);
    _state.configured = _app.configured();
    // A key kept from an earlier run connects without asking the listener again.
    if (_state.configured) use_kept_secret();
}

void LastfmConnection::set_poll_interval(int ms) {
    _poll_timer->setInterval(std::max(1, ms));
}

ListenSubmitter* LastfmConnection::make_submitter(const QString& secret, const QString& queue_file) {
    return new ListenSubmitter(QStringLiteral("lastfm"), lastfm::submit(_app, secret),
                               lastfm::announce(_app, secret), lastfm::MAX_SCROBBLES_PER_REQUEST, queue_file);
}

void LastfmConnection::begin_authorization() {
    if (!has_account() || !_state.configured || _state.connected) return;
    const bool started = start(QStringLiteral("lastfm auth"), [this, app = _app] {
        const lastfm::Answer answer = lastfm::get_token(app);
        const QString token = answer.answered && answer.error == 0
                                  ? QString::fromStdString(answer.body.value("token", ""))
                                  : QString();
        return std::function<void()>([this, answer, token] {
            if (token.isEmpty()) {
                _fail(answer.answered ? QStringLiteral("Last.fm отказал: ") + answer.message
                                      : QStringLiteral("Last.fm не отвечает: ") + answer.message);
                return;
            }
            _token = token;
            // The five-minute limit counts from the token and is checked before each poll.
            _approval_deadline = QDeadlineTimer(APPROVAL_WAIT_MS);
            _state.note = QStringLiteral("Разрешите доступ Tavrin на странице Last.fm, открытой в браузере.");
            tell();
            emit approval_page_ready(lastfm::approval_page(_app, token));
            _poll_timer->start();
        });
    });
    // start() refuses while the connection is closed or another worker runs; the state is then
    // left as it was.
    if (!started) return;
    _state.busy = true;
    _state.error.clear();
    tell();
}

void LastfmConnection::_poll() {
    if (_closed || _token.isEmpty()) return;
    if (_approval_deadline.hasExpired()) {
        _fail(QStringLiteral("Доступ не был разрешён за пять минут. Попробуйте ещё раз."));
        return;
    }
    start(QStringLiteral("lastfm auth"), [this, app = _app, token = _token] {
        lastfm::Session session;
        const lastfm::Answer answer = lastfm::get_session(app, token, &session);
        // The key is written to the credential store here, on the worker, so a slow store does not
        // hold up the interface thread.
        const bool kept = answer.answered && answer.error == 0 && keep_secret(session.key);
        return std::function<void()>([this, answer, session, kept] {
            if (kept) {
                _token.clear();
                _state.busy = false;
                _state.user_name = session.user_name;
                use_secret(session.key);
                tell();
                return;
            }
            // Not approved yet (14), or no answer this time: asked again.
            if (!answer.answered || answer.error == 14) {
                _poll_timer->start();
                return;
            }
            // Error 0 here means the store refused the key. Any other Last.fm error, including -1
            // for a missing key, ends the attempt.
            _fail(answer.error == 0 ? QStringLiteral("Не удалось сохранить ключ в хранилище паролей системы")
                                    : QStringLiteral("Last.fm отказал: ") + answer.message);
        });
    });
}

void LastfmConnection::_fail(const QString& error) {
    // Clearing the token makes any pending poll stop at _poll's first check.
    _token.clear();
    _poll_timer->stop();
    _state.busy = false;
    _state.note.clear();
    _state.error = error;
    tell();
}

} // namespace tavrin
