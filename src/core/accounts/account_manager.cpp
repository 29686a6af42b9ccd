/*
 * Signs the listener in to a Tavrin or Subsonic server and keeps the account's player record
 * there. register_account, login or activate_saved_login make an account active, and only then do
 * load_player_record and save_player_record reach the server. For a Subsonic server the lists go
 * through its stars and the remaining fields go into a local file. The server connection, the
 * active credentials, the session number, the cached record, the starred base and the last error
 * are shared between threads under _mutex. Each sign-in or sign-out raises the session number, so
 * an answer that arrives for an earlier session does not replace the cache.
 */
#include "core/accounts/account_manager.h"

#include "core/accounts/subsonic_account.h"
#include "core/net/server_address.h"
#include "core/text/file_names.h"

#include "core/net/http_client.h"
#include "core/text/unicode_text.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>
#include <set>

namespace tavrin {

namespace {

// Time-outs of the account requests, in seconds, for connecting and for each wait for data.
constexpr double AUTH_TIMEOUT_S = 5.0;
constexpr double ACCOUNT_CHANGE_TIMEOUT_S = 6.0;
constexpr double PLAYER_DATA_TIMEOUT_S = 5.0;

// The output is flushed at once, so the line is not held in the stdout buffer.
void print_line(const std::string& line) {
    std::fputs((line + '\n').c_str(), stdout);
    std::fflush(stdout);
}

// Every login and password is passed through this before any check, so " ana " and "ana" are the
// same account.
QString trimmed(const QString& text) {
    return strip_unicode_space(text);
}

Json credentials_body(const std::string& login, const std::string& password) {
    return Json{{"login", login}, {"password", password}};
}

} // namespace

// Built once on the first call; C++ makes that initialisation happen once even with several
// threads. Every list is empty and the identity fields are null. It is what fetch_player_data
// gives with nobody signed in, and the base that every record starts from.
const Json& DEFAULT_PLAYER_DATA() {
    static const Json record = [] {
        Json r = Json::object();
        r["album_subscriptions"] = Json::array();
        r["follow_order"] = Json::array();
        r["last_played"] = Json::object();
        r["subscriptions"] = Json::array();
        r["liked_tracks"] = Json::array();
        r["app_settings"] = Json::object();
        r["avatar_data"] = nullptr;
        r["avatar_filename"] = nullptr;
        r["display_name"] = nullptr;
        r["account_id"] = nullptr;
        return r;
    }();
    return record;
}

// Only the members named in PLAYER_DATA_KEYS are copied over the defaults. Anything else in the
// answer is dropped, a key it lacks keeps its default, and a non-object answer gives the defaults.
Json _player_data_from(const Json& answer) {
    Json record = DEFAULT_PLAYER_DATA();
    if (!answer.is_object()) return record;
    for (const char* key : PLAYER_DATA_KEYS)
        if (const auto it = answer.find(key); it != answer.end()) record[key] = *it;
    return record;
}

// True when the member exists and json_is_missing does not count its value as missing. A
// non-object body always gives false.
bool _flag(const Json& body, const char* key) {
    if (!body.is_object()) return false;
    const auto it = body.find(key);
    return it != body.end() && !json_is_missing(*it);
}

// Without a given server the connection is tavrin_server of an empty address. An empty credential
// service name falls back to "Tavrin".
AccountManager::AccountManager(Options options)
    : _server(options.server ? options.server : tavrin_server(QString())),
      _server_fixed(options.server_fixed), _local_record_dir(options.local_record_dir),
      _login_file(options.login_file),
      _store(options.credential_service.isEmpty() ? QStringLiteral("Tavrin") : options.credential_service,
             options.credential_timeout_ms) {}

// Read under the lock because use_server, _subsonic_login and logout replace _server.
ServerConnectionPtr AccountManager::server() const {
    std::lock_guard guard(_mutex);
    return _server;
}

ServerKind AccountManager::server_kind() const {
    return server()->kind();
}

// Does nothing while an account is signed in, or when the kind and address are already the ones in
// use; in that case the saved Subsonic mode is kept. Otherwise the new connection carries no
// credentials, and _server_chosen makes the login file record this server.
void AccountManager::use_server(const QString& base_url, ServerKind kind) {
    std::lock_guard guard(_mutex);
    if (_active_login) return;
    if (kind == _server->kind() && base_url == _server->base_url()) return;
    _server = kind == ServerKind::subsonic ? subsonic_server(base_url, {}) : tavrin_server(base_url);
    _server_chosen = true;
    _saved_mode.reset();
}

// One to twenty UTF-16 units, each an ASCII letter or digit. For example, "ana_1" fails on the
// underscore.
bool AccountManager::_is_valid_login(const QString& login) {
    if (login.isEmpty() || login.size() > 20) return false;
    for (const QChar c : login) {
        const char16_t u = c.unicode();
        const bool ascii_alnum = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
        if (!ascii_alnum) return false;
    }
    return true;
}

// One to one hundred UTF-16 units, all ASCII, so a single accented letter rejects the password.
bool AccountManager::_is_valid_password(const QString& password) {
    if (password.isEmpty() || password.size() > 100) return false;
    for (const QChar c : password)
        if (c.unicode() > 0x7f) return false;
    return true;
}

std::optional<QString> AccountManager::active_login() const {
    std::lock_guard guard(_mutex);
    return _active_login;
}

QString AccountManager::last_error() const {
    std::lock_guard guard(_mutex);
    return _last_error;
}

namespace {
// The code of the last failure on this thread: a caller that signs in on a worker thread gets
// the outcome of its own call, never one written meanwhile by a call on another thread.
thread_local QString t_error;
} // namespace

// Both copies are written. The thread-local one is what the *_with_outcome calls return; the
// shared one is what last_error reads.
void AccountManager::_set_error(const QString& code) {
    t_error = code;
    std::lock_guard guard(_mutex);
    _last_error = code;
}

// A success always carries an empty error code.
AccountManager::Outcome AccountManager::register_with_outcome(const QString& login, const QString& password,
                                                              bool persist, const net::CancelPtr& cancel) {
    const bool ok = register_account(login, password, persist, cancel);
    return {ok, ok ? QString() : t_error};
}

AccountManager::Outcome AccountManager::login_with_outcome(const QString& login, const QString& password,
                                                           bool persist, const net::CancelPtr& cancel) {
    const bool ok = this->login(login, password, persist, cancel);
    return {ok, ok ? QString() : t_error};
}

// The session number is taken together with the credentials, so a later result can be checked
// against the session that asked for it.
std::optional<AccountManager::Credentials> AccountManager::_credentials() const {
    std::lock_guard guard(_mutex);
    if (!_active_login || !_active_password) return std::nullopt;
    return Credentials{_active_login->toStdString(), _active_password->toStdString(), _session};
}

// How the answer is filled in: a transport failure sets only `error`. A status other than 200 or
// 409 returns with an empty body. Otherwise the body is parsed with exceptions off, so bad JSON
// shows as discarded. For example, a body "[1]" parses but is not an object, so the body becomes
// {} and `error` is set.
AccountManager::Answer AccountManager::_ask(const char* path, const Json& body, double timeout_s,
                                            const net::CancelPtr& cancel) const {
    Answer answer;
    net::Request request;
    request.timeout_s = timeout_s;
    request.cancel = cancel;
    const net::Response response = net::post_json(server()->request_url(QLatin1String(path)), body, request);
    if (!response.answered()) {
        answer.error = response.error;
        return answer;
    }
    answer.status = response.status;
    // A conflict brings the stored record with it.
    if (answer.status != 200 && answer.status != 409) return answer;
    // An empty body stands for an empty object; anything else must be a JSON object.
    if (trim_unicode_space(response.body).empty()) {
        answer.body = Json::object();
        return answer;
    }
    answer.body = Json::parse(response.body, nullptr, false);
    if (answer.body.is_discarded() || !answer.body.is_object()) {
        answer.body = Json::object();
        answer.error = "the answer is not a JSON object";
    }
    return answer;
}

std::optional<AccountManager::AccountAnswer>
AccountManager::ask_signed_in(const char* path, Json fields, double timeout_s,
                              const net::CancelPtr& cancel) const {
    const auto credentials = _credentials();
    // The account routes are the Tavrin server's own; a Subsonic server has none of them.
    if (!credentials || server_kind() != ServerKind::tavrin) return std::nullopt;
    // Fields that are not an object, such as an array, are dropped entirely.
    if (!fields.is_object()) fields = Json::object();
    // Set last, so that no field can stand in for the account's own.
    fields["login"] = credentials->login;
    fields["password"] = credentials->password;
    return _ask(path, fields, timeout_s, cancel);
}

// Judges the answer of an account request: true for a 200 whose "ok" is true; otherwise sets
// last_error (the request's own code for its own status, "status:" and the code for any other,
// the body's "error" or `failed_code` for a 200 that is not ok, "network_error" for a failed
// request, which also prints `failure_line` with the error).
bool AccountManager::_succeeded(const Answer& answer, const char* failure_line, OwnStatus own,
                                const char* failed_code) {
    // Traced: a failed request gives "network_error" and prints the line. For login, 401 gives
    // "invalid_credentials", and 500 gives "status:500". A 200 with {"ok":false,"error":"taken"}
    // gives "taken", and a 200 with {} gives the failed code.
    if (!answer.error.empty()) {
        print_line(failure_line + answer.error);
        _set_error(QStringLiteral("network_error"));
        return false;
    }
    // A null own.code, as delete_account passes, turns this check off.
    if (own.code && answer.status == own.status) {
        _set_error(QString::fromLatin1(own.code));
        return false;
    }
    if (answer.status != 200) {
        _set_error(QStringLiteral("status:%1").arg(answer.status));
        return false;
    }
    if (_flag(answer.body, "ok")) return true;
    const auto it = answer.body.find("error");
    if (it == answer.body.end())
        _set_error(QString::fromLatin1(failed_code));
    else // the server's own error text; a value that is not text is given as its JSON
        _set_error(it->is_string() ? QString::fromStdString(it->get<std::string>())
                                   : QString::fromStdString(it->dump()));
    return false;
}

// Clears the error, trims both inputs and refuses on a Subsonic server. It then asks whether the
// login exists, registers, and makes the new account active on success.
bool AccountManager::register_account(const QString& login_arg, const QString& password_arg, bool persist,
                                      const net::CancelPtr& cancel) {
    _set_error({});
    const QString login = trimmed(login_arg), password = trimmed(password_arg);
    if (server_kind() == ServerKind::subsonic) {
        // Accounts on a Subsonic server are made by its administrator.
        _set_error(QStringLiteral("registration_unsupported"));
        return false;
    }
    if (!_is_valid_login(login) || !_is_valid_password(password)) return false;

    // The existence check only spares a doomed registration; when it gives no answer the
    // registration itself decides.
    const Answer exists = _ask("/auth/exists", Json{{"login", login.toStdString()}}, AUTH_TIMEOUT_S, cancel);
    // Only a clean 200 with "exists" set stops the registration. A network error or another status
    // lets /auth/register decide.
    if (exists.error.empty() && exists.status == 200 && _flag(exists.body, "exists")) {
        _set_error(QStringLiteral("user_exists"));
        return false;
    }

    const Answer answer =
        _ask("/auth/register", credentials_body(login.toStdString(), password.toStdString()), AUTH_TIMEOUT_S,
             cancel);
    // A 409 from the registration becomes "user_exists", the same code the existence check gives.
    if (!_succeeded(answer, "Register request failed: ", {409, "user_exists"}, "register_failed"))
        return false;
    _set_active(login, password, persist);
    return true;
}

// The Subsonic branch comes before the validity checks because a Subsonic account name may hold
// characters those checks reject.
bool AccountManager::login(const QString& login_arg, const QString& password_arg, bool persist,
                           const net::CancelPtr& cancel) {
    _set_error({});
    const QString login = trimmed(login_arg), password = trimmed(password_arg);
    if (server_kind() == ServerKind::subsonic) return _subsonic_login(login, password, persist, cancel);
    if (!_is_valid_login(login) || !_is_valid_password(password)) return false;

    const Answer answer = _ask("/auth/verify", credentials_body(login.toStdString(), password.toStdString()),
                               AUTH_TIMEOUT_S, cancel);
    if (!_succeeded(answer, "Verify request failed: ", {401, "invalid_credentials"}, "auth_failed"))
        return false;
    _set_active(login, password, persist);
    return true;
}

// The cache is emptied and the session raised under the lock. The file is written after the lock
// is released, because _write_login_file and server() take the same lock again.
void AccountManager::_set_active(const QString& login, const QString& password, bool persist) {
    {
        std::lock_guard guard(_mutex);
        _active_login = login;
        _active_password = password;
        _cache = Json::object();
        _last_error.clear();
        ++_session;
    }
    if (persist) _write_saved_login(login, password);
}

void AccountManager::_write_saved_login(const QString& login, const QString& password) const {
    // The password goes into the protected store only; the file names the login. Without the
    // store the sign-in still counts, but nothing is remembered for the next start.
    const CredentialResult stored = _store.write(login, password);
    if (!stored.ok) {
        print_line("login.json write error: the credential store did not keep the password (" +
                   stored.error.toStdString() + "); this login is not remembered");
        return;
    }
    _write_login_file(login);
}

// QSaveFile writes to a temporary file and replaces the login file only on commit, so a failed
// write leaves the old file whole. The file names the login and, when the server was chosen and is
// not fixed, the server address. For Subsonic it also holds the kind and the sign-in mode.
bool AccountManager::_write_login_file(const QString& login) const {
    const QString folder = QFileInfo(_login_file).absolutePath();
    if (!QDir().mkpath(folder)) {
        print_line("login.json write error: cannot create the folder " + folder.toStdString());
        return false;
    }
    QSaveFile file(_login_file);
    Json saved{{"login", login.toStdString()}};
    // Read under the lock, since use_server sets it from another call.
    bool chosen = false;
    {
        std::lock_guard guard(_mutex);
        chosen = _server_chosen;
    }
    if (!_server_fixed && chosen) {
        const ServerConnectionPtr current = server();
        saved["server"] = current->base_url().toStdString();
        if (current->kind() == ServerKind::subsonic) {
            saved["kind"] = "subsonic";
            // The mode is written only when the connection really is a SubsonicServerConnection;
            // otherwise "auth" is left out.
            if (const auto* subsonic = dynamic_cast<const SubsonicServerConnection*>(current.get()))
                saved["auth"] = subsonic_mode_name(subsonic->auth().mode).toStdString();
        }
    }
    const std::string text = saved.dump(2) + '\n';
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit()) {
        print_line("login.json write error: " + file.errorString().toStdString());
        return false;
    }
    return true;
}

// The login named by the login file, when the file holds one.
std::optional<QString> AccountManager::_saved_login_name() const {
    // An unreadable file, invalid JSON or a non-string "login" all give no login.
    QFile file(_login_file);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    const Json saved = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!saved.is_object()) return std::nullopt;
    const auto it = saved.find("login");
    if (it == saved.end() || !it->is_string()) return std::nullopt;
    return trimmed(QString::fromStdString(it->get<std::string>()));
}

bool AccountManager::activate_saved_login(const net::CancelPtr& cancel) {
    return activate_saved_login_with_outcome(cancel).ok;
}

// True for codes that mean the server could not be reached, or a gateway failed, as opposed to
// refused credentials.
bool AccountManager::_server_unreachable(const QString& code) {
    return code == QLatin1String("network_error") || code == QLatin1String("status:502") ||
           code == QLatin1String("status:503") || code == QLatin1String("status:504");
}

// The outcome keeps its login empty until the file names a valid one. After that the login stays
// set even when the sign-in fails, so the caller knows which account was tried.
AccountManager::SavedLoginOutcome
AccountManager::activate_saved_login_with_outcome(const net::CancelPtr& cancel) {
    SavedLoginOutcome outcome;
    QFile file(_login_file);
    if (!file.open(QIODevice::ReadOnly)) return outcome;
    const QByteArray bytes = file.readAll();
    file.close();
    const Json saved = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!saved.is_object()) return outcome;

    const auto login_it = saved.find("login");
    if (login_it == saved.end() || !login_it->is_string()) return outcome;
    const QString login = trimmed(QString::fromStdString(login_it->get<std::string>()));
    const auto server_it = saved.find("server");
    const auto kind_it = saved.find("kind");
    const bool subsonic =
        kind_it != saved.end() && kind_it->is_string() && kind_it->get<std::string>() == "subsonic";
    // The saved server is used only when the server is not fixed and the address parses.
    // use_server ignores it while an account is already active.
    if (!_server_fixed && server_it != saved.end() && server_it->is_string()) {
        if (const auto base = server_base_from_input(QString::fromStdString(server_it->get<std::string>()))) {
            use_server(*base, subsonic ? ServerKind::subsonic : ServerKind::tavrin);
            const auto auth_it = saved.find("auth");
            // The lock is taken only after use_server returns, since use_server locks too and
            // clears _saved_mode, which is set again here.
            std::lock_guard guard(_mutex);
            if (subsonic && auth_it != saved.end() && auth_it->is_string())
                _saved_mode = subsonic_mode_from_name(QString::fromStdString(auth_it->get<std::string>()));
        }
    }
    // A Subsonic login only has to be non-empty here; _subsonic_login checks it further.
    const bool valid = server_kind() == ServerKind::subsonic ? !login.isEmpty() : _is_valid_login(login);
    if (!valid) return outcome;
    outcome.login = login;

    // A file of the earlier form carries the password itself.
    const auto password_it = saved.find("password");
    const bool from_file = password_it != saved.end() && password_it->is_string();
    QString password;
    if (from_file) {
        password = QString::fromStdString(password_it->get<std::string>());
    } else {
        const CredentialResult stored = _store.read(login);
        if (!stored.ok) {
            if (!stored.not_found)
                print_line("Saved login: the credential store did not give the password (" +
                           stored.error.toStdString() + ")");
            return outcome;
        }
        password = stored.password;
    }
    password = trimmed(password);
    // A Subsonic password skips the ASCII check; its own limits apply in _subsonic_login.
    if (server_kind() != ServerKind::subsonic && !_is_valid_password(password)) return outcome;

    // The password moves into the protected store; only then does the file lose it.
    if (from_file) {
        // When the store does not keep the password, the file is not rewritten and still holds it,
        // so the next start reads it from the file again.
        const CredentialResult stored = _store.write(login, password);
        if (stored.ok)
            _write_login_file(login);
        else
            print_line("login.json write error: the credential store did not keep the password (" +
                       stored.error.toStdString() + "); the login file is left as it is");
    }
    // persist is false because the login file and the store already hold this login. The error
    // comes from this thread's own call.
    const Outcome signed_in = login_with_outcome(login, password, false, cancel);
    outcome.ok = signed_in.ok;
    outcome.error = signed_in.error;
    return outcome;
}

// The logins of the file and of the active account are both removed from the store, and the set
// removes one that appears twice. The result says only whether the login file is gone.
bool AccountManager::logout() {
    std::set<QString> logins;
    if (const auto saved = _saved_login_name()) logins.insert(*saved);
    if (const auto active = active_login()) logins.insert(*active);

    if (QFile::exists(_login_file)) {
        QFile file(_login_file);
        if (!file.remove()) print_line("login.json delete error: " + file.errorString().toStdString());
    }
    for (const QString& login : logins)
        if (!login.isEmpty()) _store.remove(login); // a missing entry is no failure

    {
        std::lock_guard guard(_mutex);
        _active_login.reset();
        _active_password.reset();
        _cache = Json::object();
        _starred_base = Json();
        _last_error.clear();
        ++_session;
        // The connection of a Subsonic account carries its credentials: they go with it.
        if (_server->kind() == ServerKind::subsonic) _server = subsonic_server(_server->base_url(), {});
    }
    return !QFile::exists(_login_file);
}

// The request uses the stored credentials directly and cannot be cancelled. Only after the server
// confirms does logout clear the file, the store and the active account.
bool AccountManager::delete_account() {
    const auto credentials = _credentials();
    if (!credentials) {
        _set_error(QStringLiteral("no_active_login"));
        return false;
    }
    const Answer answer = _ask("/auth/delete", credentials_body(credentials->login, credentials->password),
                               ACCOUNT_CHANGE_TIMEOUT_S);
    if (!_succeeded(answer, "Delete account request failed: ", {}, "delete_failed")) return false;
    logout();
    return true;
}

// The session number is not raised, so the cached record stays. The new password replaces the
// active one only after the server accepts it.
bool AccountManager::change_password(const QString& current_arg, const QString& new_arg, bool persist) {
    _set_error({});
    const auto login = active_login();
    const QString current = trimmed(current_arg), replacement = trimmed(new_arg);
    if (!login || trimmed(*login).isEmpty()) {
        _set_error(QStringLiteral("no_active_login"));
        return false;
    }
    if (!_is_valid_password(current) || !_is_valid_password(replacement)) {
        _set_error(QStringLiteral("invalid_password"));
        return false;
    }
    Json body = credentials_body(trimmed(*login).toStdString(), current.toStdString());
    body["new_password"] = replacement.toStdString();
    const Answer answer = _ask("/auth/change_password", body, ACCOUNT_CHANGE_TIMEOUT_S);
    if (!_succeeded(answer, "Change password request failed: ", {401, "invalid_credentials"},
                    "change_failed"))
        return false;
    {
        std::lock_guard guard(_mutex);
        _active_password = replacement;
    }
    if (persist) _write_saved_login(trimmed(*login), replacement);
    return true;
}

namespace {

// Only an integer counts; a floating-point or string revision gives none.
std::optional<long long> revision_in(const Json& body) {
    const auto it = body.find("revision");
    if (it == body.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<long long>();
}

} // namespace

// With nobody signed in the result stays at its default status. The cache is updated only when no
// sign-in or sign-out happened while the request ran.
AccountManager::PlayerRecord AccountManager::load_player_record(const net::CancelPtr& cancel) {
    PlayerRecord out;
    const auto credentials = _credentials();
    if (!credentials) return out;
    if (const ServerConnectionPtr current = server(); current->kind() == ServerKind::subsonic)
        return _subsonic_load(static_cast<const SubsonicServerConnection&>(*current), credentials->session,
                              cancel);
    const Answer answer = _ask("/player/load", credentials_body(credentials->login, credentials->password),
                               PLAYER_DATA_TIMEOUT_S, cancel);
    if (!answer.error.empty() || answer.status != 200) {
        if (!answer.error.empty())
            print_line("Player data fetch failed: " + answer.error);
        else
            print_line("Player data fetch failed with status " + std::to_string(answer.status));
        return out;
    }
    out.status = PlayerRecord::Status::ok;
    out.record = _player_data_from(answer.body);
    out.revision = revision_in(answer.body);
    std::lock_guard guard(_mutex);
    if (_session == credentials->session) _cache = out.record;
    return out;
}

AccountManager::PlayerRecord AccountManager::save_player_record(const Json& updates,
                                                                std::optional<long long> base_revision,
                                                                const net::CancelPtr& cancel) {
    PlayerRecord out;
    const auto credentials = _credentials();
    if (!credentials || !updates.is_object()) return out;
    if (const ServerConnectionPtr current = server(); current->kind() == ServerKind::subsonic)
        return _subsonic_save(static_cast<const SubsonicServerConnection&>(*current), updates,
                              credentials->session, cancel);
    // Only record keys travel, so updates can never replace the credentials.
    Json body = credentials_body(credentials->login, credentials->password);
    for (const auto& [key, value] : updates.items())
        for (const char* record_key : PLAYER_DATA_KEYS)
            if (key == record_key) body[key] = value;
    // Sent only when the caller has a revision; save_player_data never passes one.
    if (base_revision) body["base_revision"] = *base_revision;
    const Answer answer = _ask("/player/save", body, PLAYER_DATA_TIMEOUT_S, cancel);
    // A conflict counts only when it brings both the stored record and an integer revision.
    // Otherwise the revision is still returned, but the status stays at its default.
    if (answer.status == 409 && answer.error.empty()) {
        const auto record = answer.body.find("record");
        out.revision = revision_in(answer.body);
        if (record != answer.body.end() && record->is_object() && out.revision) {
            out.status = PlayerRecord::Status::conflict;
            out.record = _player_data_from(*record);
        } else {
            print_line("Player data save refused without the stored record");
        }
        return out;
    }
    // Any answered status other than 200 fails here. A status of 0 is left to the transport-error
    // check below.
    if (answer.status != 0 && answer.status != 200) {
        print_line("Player data save failed with status " + std::to_string(answer.status));
        return out;
    }
    if (!answer.error.empty()) {
        print_line("Player data save failed: " + answer.error);
        return out;
    }
    // A 200 without a set "ok" counts as a failure.
    if (!_flag(answer.body, "ok")) return out;
    out.status = PlayerRecord::Status::ok;
    out.record = _player_data_from(answer.body);
    out.revision = revision_in(answer.body);
    std::lock_guard guard(_mutex);
    if (_session == credentials->session) _cache = out.record;
    return out;
}

// With nobody signed in this gives the defaults. When loading fails it gives the record cached in
// this session, which is an empty object after a sign-in.
Json AccountManager::fetch_player_data(const net::CancelPtr& cancel) {
    if (!_credentials()) return DEFAULT_PLAYER_DATA();
    PlayerRecord loaded = load_player_record(cancel);
    if (loaded.status == PlayerRecord::Status::ok) return std::move(loaded.record);
    std::lock_guard guard(_mutex);
    // An empty object tells the caller that nothing was loaded, unlike an account whose lists
    // are empty. The last record loaded in this session stands in for it.
    return _cache;
}

// A conflict counts as a failure here.
bool AccountManager::save_player_data(const Json& updates, const net::CancelPtr& cancel) {
    return save_player_record(updates, std::nullopt, cancel).status == PlayerRecord::Status::ok;
}

// Empty when the server is fixed, the file cannot be read or parsed, or "server" is not a string.
QString AccountManager::saved_server() const {
    if (_server_fixed) return {};
    QFile file(_login_file);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    const Json saved = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!saved.is_object()) return {};
    const auto it = saved.find("server");
    return it != saved.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Accepts up to 200 units of login and 1000 of password, rejecting only empty text and control
// characters.
bool AccountManager::_subsonic_login(const QString& login, const QString& password, bool persist,
                                     const net::CancelPtr& cancel) {
    // The server's administrator chose the account's name: anything printable goes.
    auto printable = [](const QString& text, qsizetype limit) {
        if (text.isEmpty() || text.size() > limit) return false;
        for (const QChar c : text)
            if (c.category() == QChar::Other_Control) return false;
        return true;
    };
    if (!printable(login, 200) || !printable(password, 1000)) {
        _set_error(QStringLiteral("invalid_credentials"));
        return false;
    }
    std::optional<SubsonicAuth::Mode> mode;
    QString base;
    {
        std::lock_guard guard(_mutex);
        // The mode and the address are read together, so both belong to the same connection.
        mode = _saved_mode;
        base = _server->base_url();
    }
    subsonic_account::SignIn signed_in = subsonic_account::sign_in(base, login, password, mode, cancel);
    if (!signed_in.ok && mode) // the server may have changed since: try the way a new sign-in would
        signed_in = subsonic_account::sign_in(base, login, password, std::nullopt, cancel);
    if (!signed_in.ok) {
        if (signed_in.error == QLatin1String("network_error"))
            print_line("Subsonic sign-in failed: the server did not answer");
        _set_error(signed_in.error);
        return false;
    }
    {
        // The connection returned by the sign-in replaces the old one. The starred base is dropped
        // because it was read for another sign-in.
        std::lock_guard guard(_mutex);
        _server = signed_in.server;
        _saved_mode = signed_in.server->auth().mode;
        _starred_base = Json();
    }
    _set_active(login, password, persist);
    return true;
}

// The name is the safe form of the login, the first 12 hex digits of the SHA-1 of the server
// address, and ".subsonic.json". One login on two servers therefore gets two files. It is empty
// when no folder is set or nobody is signed in.
QString AccountManager::_local_record_file() const {
    if (_local_record_dir.isEmpty()) return {};
    const auto login = active_login();
    if (!login) return {};
    const QByteArray where =
        QCryptographicHash::hash(server()->base_url().toUtf8(), QCryptographicHash::Sha1);
    return QDir(_local_record_dir)
        .filePath(_safe_filename(*login) + QLatin1Char('.') + QString::fromLatin1(where.toHex().left(12)) +
                  QStringLiteral(".subsonic.json"));
}

// A missing, unreadable or non-object file gives an empty object; with no path the open fails the
// same way.
Json AccountManager::_read_local_record() const {
    QFile file(_local_record_file());
    if (!file.open(QIODevice::ReadOnly)) return Json::object();
    const QByteArray bytes = file.readAll();
    Json record = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    return record.is_object() ? record : Json::object();
}

void AccountManager::_write_local_record(const Json& record) const {
    const QString path = _local_record_file();
    if (path.isEmpty()) return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    const std::string text = record.dump();
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit())
        print_line("Subsonic account: the local record was not written: " + file.errorString().toStdString());
}

namespace {

// The lists kept on a Subsonic server as stars; the other record fields live in the local file.
constexpr const char* STARRED_KEYS[] = {"liked_tracks", "subscriptions", "album_subscriptions"};

bool is_starred_key(const std::string& key) {
    for (const char* starred : STARRED_KEYS)
        if (key == starred) return true;
    return false;
}

} // namespace

// The stars overwrite the same members of the local record. The stars also become the base that
// the next save compares against, but only when the session is unchanged.
AccountManager::PlayerRecord AccountManager::_subsonic_load(const SubsonicServerConnection& server,
                                                            quint64 session, const net::CancelPtr& cancel) {
    PlayerRecord out;
    std::optional<Json> starred = subsonic_account::load_starred(server, cancel);
    if (!starred) {
        print_line("Player data fetch failed: the Subsonic server did not give its stars");
        return out;
    }
    Json record = _read_local_record();
    for (auto& [key, value] : starred->items())
        record[key] = value;
    out.status = PlayerRecord::Status::ok;
    out.record = _player_data_from(record);
    std::lock_guard guard(_mutex);
    if (_session == session) {
        _cache = out.record;
        _starred_base = std::move(*starred);
    }
    return out;
}

// Each save ends with a fresh load, so the record returned and the starred base both reflect what
// the server now holds.
AccountManager::PlayerRecord AccountManager::_subsonic_save(const SubsonicServerConnection& server,
                                                            const Json& updates, quint64 session,
                                                            const net::CancelPtr& cancel) {
    PlayerRecord out;
    Json base;
    {
        std::lock_guard guard(_mutex);
        base = _starred_base;
    }
    // Without a base nothing can be told apart from what another client starred: the stars are
    // read first.
    if (!base.is_object()) {
        std::optional<Json> starred = subsonic_account::load_starred(server, cancel);
        if (!starred) return out;
        base = std::move(*starred);
    }
    if (!subsonic_account::apply_lists(server, base, updates, cancel)) {
        print_line("Player data save failed: a star or unstar was not taken by the Subsonic server");
        return out;
    }
    Json local = _read_local_record();
    bool local_changed = false;
    // Starred lists went to the server above, and account_id is never written to the file. The
    // file is rewritten only when some other record key came in.
    for (const auto& [key, value] : updates.items())
        for (const char* record_key : PLAYER_DATA_KEYS)
            if (key == record_key && !is_starred_key(key) && key != "account_id") {
                local[key] = value;
                local_changed = true;
            }
    if (local_changed) _write_local_record(local);
    return _subsonic_load(server, session, cancel);
}

} // namespace tavrin
