/*
 * Connects ListenBrainz or a compatible service to the shared listening-service machinery. The
 * server address lives in the settings, and a token becomes the secret that submitters are built
 * from. connect_token() saves the address, then checks and stores the token inside a job given to
 * start(). The function that job returns writes the outcome into _state and calls tell().
 */
#include "core/history/listenbrainz_connection.h"

#include "core/history/listen_submitter.h"
#include "core/history/listenbrainz.h"
#include "core/settings/settings_store.h"

namespace tavrin {

ListenBrainzConnection::ListenBrainzConnection(std::shared_ptr<AccountManager> accounts,
                                               ListeningHistory* history, SettingsStore* settings,
                                               QString folder, QObject* parent)
    : ListenServiceConnection(QStringLiteral("ListenBrainz"), std::move(accounts), history, std::move(folder),
                              parent),
      _settings(settings) {
    use_kept_secret();
}

QString ListenBrainzConnection::server() const {
    // Without a settings store, the server is empty, which the listenbrainz functions treat as the
    // default service.
    return _settings ? _settings->text(SERVER_KEY) : QString();
}

// The server is read once, here, so the submitter keeps the address that was set when it was made.
ListenSubmitter* ListenBrainzConnection::make_submitter(const QString& secret, const QString& queue_file) {
    return new ListenSubmitter(QStringLiteral("listenbrainz"), listenbrainz::submit(server(), secret),
                               listenbrainz::announce(server(), secret),
                               listenbrainz::MAX_LISTENS_PER_REQUEST, queue_file);
}

void ListenBrainzConnection::connect_token(const QString& token, const QString& server) {
    if (!has_account() || token.trimmed().isEmpty()) return;
    // The address is saved before the check, so it stays set even when the token is refused.
    if (_settings) _settings->update({{SERVER_KEY, server.trimmed().toStdString()}});
    const bool started = start(
        QStringLiteral("listenbrainz token"), [this, token = token.trimmed(), server = server.trimmed()] {
            const listenbrainz::TokenCheck check = listenbrainz::validate_token(server, token);
            // keep_secret() is attempted only for a token the service accepted.
            const bool kept = check.valid && keep_secret(token);
            return std::function<void()>([this, check, kept, token] {
                _state.busy = false;
                // One error is chosen, checked in order: no answer, a refused token, then a
                // failure to keep it.
                if (!check.answered)
                    _state.error = QStringLiteral("Сервис не отвечает: ") + check.error;
                else if (!check.valid)
                    _state.error = QStringLiteral("Токен не принят: ") + check.error;
                else if (!kept)
                    _state.error = QStringLiteral("Не удалось сохранить токен в хранилище паролей системы");
                if (kept) {
                    _state.user_name = check.user_name;
                    use_secret(token);
                }
                tell();
            });
        });
    // When start() declines, _state is left as it was and no busy flag is raised.
    if (!started) return;
    _state.busy = true;
    _state.error.clear();
    tell();
}

} // namespace tavrin
