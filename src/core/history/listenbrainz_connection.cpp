#include "core/history/listenbrainz_connection.h"

#include "core/accounts/account_manager.h"
#include "core/accounts/credential_store.h"
#include "core/history/listen_submitter.h"
#include "core/history/listenbrainz.h"
#include "core/history/listening_history.h"
#include "core/settings/settings_store.h"
#include "core/text/file_names.h"
#include "core/threads/result_handoff.h"

#include <QDir>
#include <QFile>
#include <QThread>

namespace tavrin {

namespace {

CredentialStore token_store(const AccountManager& accounts) {
    return CredentialStore(accounts.credential_store().service() + QStringLiteral(" ListenBrainz"));
}

} // namespace

ListenBrainzConnection::ListenBrainzConnection(std::shared_ptr<AccountManager> accounts,
                                               ListeningHistory* history, SettingsStore* settings,
                                               QString folder, QObject* parent)
    : QObject(parent), _accounts(std::move(accounts)), _history(history), _settings(settings),
      _handoff(ResultHandoff::to(this)) {
    if (!_accounts) return;
    _login = _accounts->active_login().value_or(QString());
    if (_login.isEmpty()) return;
    if (!folder.isEmpty())
        _queue_file = QDir(folder).filePath(_safe_filename(_login) + QStringLiteral(".listenbrainz.json"));
    // The kept token, read off the interface thread: the credential store may take its time.
    _state.busy = true;
    _start(QStringLiteral("listenbrainz token"), [this, store = token_store(*_accounts), login = _login] {
        const CredentialResult kept = store.read(login);
        const QString token = kept.ok ? kept.password : QString();
        return std::function<void()>([this, token] {
            _state.busy = false;
            if (!token.isEmpty()) _use_token(token);
            _tell();
        });
    });
}

ListenBrainzConnection::~ListenBrainzConnection() {
    shutdown(QDeadlineTimer(1000));
    _handoff->close();
}

QString ListenBrainzConnection::server() const {
    return _settings ? _settings->text(SERVER_KEY) : QString();
}

void ListenBrainzConnection::_start(const QString& name, std::function<std::function<void()>()> work) {
    _thread = QThread::create([this, handoff = _handoff, work = std::move(work)] {
        std::function<void()> then = work();
        handoff->post([this, then = std::move(then)] {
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
}

void ListenBrainzConnection::connect_token(const QString& token, const QString& server) {
    if (!_accounts || _login.isEmpty() || _closed || _thread || token.trimmed().isEmpty()) return;
    if (_settings) _settings->update({{SERVER_KEY, server.trimmed().toStdString()}});
    _state.busy = true;
    _state.error.clear();
    _tell();
    _start(QStringLiteral("listenbrainz token"), [this, store = token_store(*_accounts), login = _login,
                                                  token = token.trimmed(), server = server.trimmed()] {
        const listenbrainz::TokenCheck check = listenbrainz::validate_token(server, token);
        const bool kept = check.valid && store.write(login, token).ok;
        return std::function<void()>([this, check, kept, token] {
            _state.busy = false;
            if (!check.answered)
                _state.error = QStringLiteral("Сервис не отвечает: ") + check.error;
            else if (!check.valid)
                _state.error = QStringLiteral("Токен не принят: ") + check.error;
            else if (!kept)
                _state.error = QStringLiteral("Не удалось сохранить токен в хранилище паролей системы");
            if (kept) {
                _state.user_name = check.user_name;
                _use_token(token);
            }
            _tell();
        });
    });
}

void ListenBrainzConnection::_use_token(const QString& token) {
    delete std::exchange(_submitter, nullptr);
    _submitter = new ListenSubmitter(QStringLiteral("listenbrainz"), listenbrainz::submit(server(), token),
                                     listenbrainz::announce(server(), token),
                                     listenbrainz::MAX_LISTENS_PER_REQUEST, _queue_file, this);
    if (_history) {
        connect(_history, &ListeningHistory::listened, _submitter, &ListenSubmitter::add);
        connect(_history, &ListeningHistory::now_playing, _submitter, &ListenSubmitter::now_playing);
    }
    connect(_submitter, &ListenSubmitter::waiting_changed, this, [this](int count) {
        _state.waiting = count;
        _tell();
    });
    _state.connected = true;
    _state.waiting = int(_submitter->waiting());
    _submitter->send();
}

void ListenBrainzConnection::disconnect_service() {
    if (!_accounts || _login.isEmpty() || _closed) return;
    if (_submitter) {
        _submitter->drain(QDeadlineTimer(500));
        delete std::exchange(_submitter, nullptr);
    }
    if (!_queue_file.isEmpty()) QFile::remove(_queue_file);
    token_store(*_accounts).remove(_login);
    _state = State{};
    _tell();
}

void ListenBrainzConnection::shutdown(QDeadlineTimer deadline) {
    if (_closed) return;
    _closed = true;
    if (_submitter) _submitter->drain(deadline);
    if (QThread* thread = std::exchange(_thread, nullptr)) {
        if (thread->wait(deadline)) {
            delete thread;
        } else {
            // A check that outlasts the close has nobody to report to: it ends on its own.
            connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        }
    }
}

void ListenBrainzConnection::_tell() {
    if (!_closed) emit state_changed(_state);
}

} // namespace tavrin
