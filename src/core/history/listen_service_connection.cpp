/*
 * Base for a listening service's connection. It finds the account's login, keeps one worker thread
 * for credential-store and network steps, and owns the submitter that sends with the current
 * secret. Work runs through start(): its result closure comes back to this object's thread, joins
 * and deletes the worker, and then runs unless the connection is closed. use_secret() replaces the
 * submitter and wires it to the history's signals. disconnect_service() and shutdown() take the
 * submitter down, and disconnect_service() also deletes the queue file and the kept secret.
 */
#include "core/history/listen_service_connection.h"

#include "core/accounts/account_manager.h"
#include "core/accounts/credential_store.h"
#include "core/history/listen_submitter.h"
#include "core/history/listening_history.h"
#include "core/text/file_names.h"
#include "core/threads/result_handoff.h"

#include <QDir>
#include <QFile>
#include <QThread>

namespace tavrin {

ListenServiceConnection::ListenServiceConnection(QString service, std::shared_ptr<AccountManager> accounts,
                                                 ListeningHistory* history, QString folder, QObject* parent)
    : QObject(parent), _service(std::move(service)), _accounts(std::move(accounts)), _history(history),
      _handoff(ResultHandoff::to(this)) {
    if (_accounts) _login = _accounts->active_login().value_or(QString());
    // The queue file is "<safe login>.<service in lower case>.json" in the folder; service
    // "Last.fm" gives a name ending in ".last.fm.json". With no login or no folder the name stays
    // empty and the queue lives in memory.
    if (!_login.isEmpty() && !folder.isEmpty())
        _queue_file = QDir(folder).filePath(_safe_filename(_login) + QLatin1Char('.') + _service.toLower() +
                                            QStringLiteral(".json"));
}

ListenServiceConnection::~ListenServiceConnection() {
    shutdown(QDeadlineTimer(1000));
    _handoff->close();
}

void ListenServiceConnection::use_kept_secret() {
    if (!has_account()) return;
    // Read off the interface thread: the credential store may take its time.
    _state.busy = true;
    start(_service + QStringLiteral(" secret"),
          [store = CredentialStore(_accounts->credential_store().service() + QLatin1Char(' ') + _service),
           login = _login, this] {
              const CredentialResult kept = store.read(login);
              const QString secret = kept.ok ? kept.password : QString();
              return std::function<void()>([this, secret] {
                  _state.busy = false;
                  if (!secret.isEmpty()) use_secret(secret);
                  tell();
              });
          });
}

bool ListenServiceConnection::start(const QString& name, std::function<std::function<void()>()> work) {
    if (_closed || _thread) return false;
    _thread = QThread::create([this, handoff = _handoff, work = std::move(work)] {
        std::function<void()> then = work();
        handoff->post([this, then = std::move(then)] {
            // shutdown() may already have taken the thread; then there is nothing to join here.
            if (_thread) {
                _thread->wait();
                delete _thread;
                _thread = nullptr;
            }
            if (!_closed) then();
        });
    });
    _thread->setObjectName(name);
    _thread->start();
    return true;
}

bool ListenServiceConnection::keep_secret(const QString& secret) const {
    if (!has_account()) return false;
    return CredentialStore(_accounts->credential_store().service() + QLatin1Char(' ') + _service)
        .write(_login, secret)
        .ok;
}

void ListenServiceConnection::use_secret(const QString& secret) {
    // Any previous submitter is deleted first, so two never send from the same queue file.
    delete std::exchange(_submitter, nullptr);
    _submitter = make_submitter(secret, _queue_file);
    _submitter->setParent(this);
    if (_history) {
        connect(_history, &ListeningHistory::listened, _submitter, &ListenSubmitter::add);
        connect(_history, &ListeningHistory::now_playing, _submitter, &ListenSubmitter::now_playing);
    }
    connect(_submitter, &ListenSubmitter::waiting_changed, this, [this](int count) {
        _state.waiting = count;
        tell();
    });
    _state.connected = true;
    _state.note.clear();
    _state.waiting = int(_submitter->waiting());
    _submitter->send();
}

void ListenServiceConnection::disconnect_service() {
    if (!has_account() || _closed) return;
    if (_submitter) {
        // Gives a batch under way half a second to finish before the file and the secret are
        // removed.
        _submitter->drain(QDeadlineTimer(500));
        delete std::exchange(_submitter, nullptr);
    }
    if (!_queue_file.isEmpty()) QFile::remove(_queue_file);
    CredentialStore(_accounts->credential_store().service() + QLatin1Char(' ') + _service).remove(_login);
    const bool configured = _state.configured;
    // Everything but configured is reset, so the page shows the service as available but not
    // connected.
    _state = State{};
    _state.configured = configured;
    tell();
}

void ListenServiceConnection::shutdown(QDeadlineTimer deadline) {
    if (_closed) return;
    _closed = true;
    // The submitter is drained first, with the same deadline the worker's join uses afterwards.
    if (_submitter) _submitter->drain(deadline);
    if (QThread* thread = std::exchange(_thread, nullptr)) {
        if (thread->wait(deadline)) {
            delete thread;
        } else {
            // A request that outlasts the close has nobody to report to: it ends on its own.
            connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        }
    }
}

void ListenServiceConnection::tell() {
    if (!_closed) emit state_changed(_state);
}

} // namespace tavrin
