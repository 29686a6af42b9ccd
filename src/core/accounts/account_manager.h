#pragma once

// The account the program is signed in with: sign-in, registration and the rest of the server's
// account protocol, the saved login that signs in by itself at the next start, and the
// account's player data record.
//
// Every operation that talks to the server blocks its caller until the server answers or its
// time-out passes; none throws. The fields are guarded by one mutex, held only while a field is
// read or replaced and never across a request, so the interface thread, the login screen's
// worker and the player-data threads may call at once.

#include "core/accounts/credential_store.h"
#include "core/net/cancel_token.h"
#include "core/net/server_connection.h"
#include "core/net/subsonic.h"
#include "core/text/json_text.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <mutex>
#include <optional>
#include <string>

namespace tavrin {

// The ten keys of the server's player data record, in their order.
inline constexpr const char* PLAYER_DATA_KEYS[] = {
    "album_subscriptions", "follow_order", "last_played",     "subscriptions", "liked_tracks",
    "app_settings",        "avatar_data",  "avatar_filename", "display_name",  "account_id"};

// The record with every key at its default.
const Json& DEFAULT_PLAYER_DATA();

// A record built from a server answer: all ten keys, in order, each taken unchanged from the
// answer when it has it (null included) and at its default otherwise; other members dropped.
Json _player_data_from(const Json& answer);

// True when a flag member ("ok", "exists") is present and neither false, null, zero, an empty
// string, an empty list nor an empty object.
bool _flag(const Json& body, const char* key);

class AccountManager {
public:
    struct Options {
        ServerConnectionPtr server; // sign-in and the account's data are its requests
        QString login_file;         // empty: no saved login
        QString credential_service; // empty: "Tavrin"
        int credential_timeout_ms = CredentialStore::DEFAULT_TIMEOUT_MS;
        // The server is the configuration's own (a script's or a test's): the address a saved
        // login names does not replace it.
        bool server_fixed = false;
        // Where what a Subsonic server has no place for (the settings, the panel's order) is
        // kept per account; empty: in memory only.
        QString local_record_dir;
    };

    explicit AccountManager(Options options);
    // The server this account lives on; the window that signs in with it talks to the same one.
    // On a Subsonic server, once signed in, the connection carries the account's credentials.
    ServerConnectionPtr server() const;
    ServerKind server_kind() const;
    // The server the next sign-in or registration goes to (the login screen's field, once the
    // address has been probed). Ignored while signed in.
    void use_server(const QString& base_url, ServerKind kind);
    // The configuration names the server: the login screen does not ask for it.
    bool server_fixed() const { return _server_fixed; }
    // The server address the saved login names (empty when none, or the configuration fixes it).
    QString saved_server() const;
    AccountManager(const AccountManager&) = delete;
    AccountManager& operator=(const AccountManager&) = delete;

    // The login and password rules, on text already trimmed.
    static bool _is_valid_login(const QString& login);
    static bool _is_valid_password(const QString& password);

    // Signs in with the saved login. `cancel` ends the request under way (the sign-in then fails
    // with "network_error").
    bool activate_saved_login(const net::CancelPtr& cancel = {});
    struct SavedLoginOutcome {
        bool ok = false;
        QString login; // the saved login, when the login file names a valid one
        QString error; // the sign-in's failure code; empty when no sign-in was tried
    };
    // The same, saying which login was tried and how it failed.
    SavedLoginOutcome activate_saved_login_with_outcome(const net::CancelPtr& cancel = {});
    // True for a failure code that says the server could not be reached: no answer at all, or a
    // gateway in front of it answering for it. The credentials were not judged.
    static bool _server_unreachable(const QString& code);
    // Registers and signs in (`register` itself is a keyword of the language).
    // `cancel` ends the requests under way (the sign-in then fails with "network_error").
    bool register_account(const QString& login, const QString& password, bool persist = true,
                          const net::CancelPtr& cancel = {});
    bool login(const QString& login, const QString& password, bool persist = true,
               const net::CancelPtr& cancel = {});
    // The same, with the failure code of this very call (empty on success): last_error() is
    // shared by every caller and may already hold another call's code.
    struct Outcome {
        bool ok = false;
        QString error;
    };
    Outcome register_with_outcome(const QString& login, const QString& password, bool persist = true,
                                  const net::CancelPtr& cancel = {});
    Outcome login_with_outcome(const QString& login, const QString& password, bool persist = true,
                               const net::CancelPtr& cancel = {});
    bool logout();
    bool delete_account();
    bool change_password(const QString& current_password, const QString& new_password, bool persist = true);
    // The account's record as the server answered a load or a save.
    struct PlayerRecord {
        enum class Status {
            ok,       // `record` is stored on the server
            conflict, // the save was refused: the record changed since its base revision;
                      // `record` and `revision` are the stored ones
            failed,   // no answer, or one that cannot be used
        };
        Status status = Status::failed;
        Json record = Json::object();
        std::optional<long long> revision; // absent from a server without revisions
    };
    PlayerRecord load_player_record(const net::CancelPtr& cancel = {});
    // Saves the record keys of `updates`; with `base_revision`, only while the server's record
    // is still at that revision.
    PlayerRecord save_player_record(const Json& updates, std::optional<long long> base_revision,
                                    const net::CancelPtr& cancel = {});
    // A record of the account, or an empty object when nothing could be loaded (the last record
    // loaded in this session, when there is one).
    Json fetch_player_data(const net::CancelPtr& cancel = {});
    bool save_player_data(const Json& updates, const net::CancelPtr& cancel = {});

    // A request of the signed-in account to one of the server's account routes: the account's
    // login and password are added to `fields`. Nothing is sent while signed out (nullopt).
    struct AccountAnswer {
        int status = 0;    // 0: no answer
        Json body;         // an object when status is 200 and error is empty
        std::string error; // the request failed, or the body is not a JSON object
    };
    std::optional<AccountAnswer> ask_signed_in(const char* path, Json fields, double timeout_s,
                                               const net::CancelPtr& cancel = {}) const;

    std::optional<QString> active_login() const;
    QString last_error() const;

    const QString& login_file() const { return _login_file; }
    const CredentialStore& credential_store() const { return _store; }

private:
    using Answer = AccountAnswer;
    Answer _ask(const char* path, const Json& body, double timeout_s,
                const net::CancelPtr& cancel = {}) const;

    struct Credentials {
        std::string login, password;
        quint64 session = 0;
    };
    std::optional<Credentials> _credentials() const;
    void _set_error(const QString& code);
    struct OwnStatus {
        int status = 0;
        const char* code = nullptr; // the failure code of that status
    };
    bool _succeeded(const Answer& answer, const char* failure_line, OwnStatus own, const char* failed_code);

    void _set_active(const QString& login, const QString& password, bool persist);
    void _write_saved_login(const QString& login, const QString& password) const;
    bool _write_login_file(const QString& login) const;
    std::optional<QString> _saved_login_name() const;

    bool _subsonic_login(const QString& login, const QString& password, bool persist,
                         const net::CancelPtr& cancel);
    PlayerRecord _subsonic_load(const SubsonicServerConnection& server, quint64 session,
                                const net::CancelPtr& cancel);
    PlayerRecord _subsonic_save(const SubsonicServerConnection& server, const Json& updates, quint64 session,
                                const net::CancelPtr& cancel);
    QString _local_record_file() const;
    Json _read_local_record() const;
    void _write_local_record(const Json& record) const;

    ServerConnectionPtr _server; // guarded by _mutex
    bool _server_fixed = false;
    // The server was chosen on the login screen or by the saved login, not the configured one:
    // the login file names it.
    bool _server_chosen = false;
    QString _local_record_dir;
    // The Subsonic sign-in mode the saved login remembers for its server.
    std::optional<SubsonicAuth::Mode> _saved_mode;
    // What the Subsonic server's stars were last heard to be: the base that a save's changes
    // are measured against.
    Json _starred_base;
    QString _login_file;
    CredentialStore _store;

    mutable std::mutex _mutex;
    std::optional<QString> _active_login;
    std::optional<QString> _active_password;
    Json _cache = Json::object();
    QString _last_error;
    // Counts sign-ins and sign-outs, so that a load or save that finishes after the account
    // changed never fills the new account's cache with the old one's record.
    quint64 _session = 0;
};

} // namespace tavrin
