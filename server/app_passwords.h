#pragma once

// App passwords: secrets that an account hands to other players (phone apps speaking the
// Subsonic API), each usable alone and revocable alone, so that the account password never
// leaves the Tavrin client. Token authentication needs the secret itself back (the client sends
// md5(secret + salt)), so they are stored sealed with libsodium's secretbox under a key of the
// server's own, kept in a file of the data folder (mode 0600); the database alone reveals none.
// An app password also serves as an API key: a keyed BLAKE2b digest of it finds its account.

#include "server/account_store.h"
#include "server/sql_database.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::server {

inline constexpr size_t MAX_APP_PASSWORD_NAME_BYTES = 100;

class AppPasswords {
public:
    using Result = AccountStore::Result;

    AppPasswords() = default;
    ~AppPasswords();
    AppPasswords(const AppPasswords&) = delete;
    AppPasswords& operator=(const AppPasswords&) = delete;

    // Prepares the table in the account database (`db` outlives the store) and reads the key
    // file, creating it (mode 0600) where missing. False with a reason on failure.
    bool open(SqlDatabase& db, const std::filesystem::path& key_path, std::string& error);
    static std::vector<SchemaStep> schema(SqlDialect dialect);

    struct Created {
        long long id = 0;
        std::string password; // shown once, never again
    };
    Result create(long long account_id, const std::string& name, Created& created);

    struct Listed {
        long long id = 0;
        std::string name;
        long long created_at = 0;
    };
    Result list(long long account_id, std::vector<Listed>& listed);
    // not_found when the account has no such app password.
    Result revoke(long long account_id, long long id);

    // The account's app passwords, unsealed.
    Result secrets_of(long long account_id, std::vector<std::string>& secrets);
    // The account that an app password (as an API key) belongs to; bad_credentials when none.
    Result account_for_key(const std::string& key, long long& account_id);

private:
    std::string _lookup(const std::string& secret) const;
    std::string _seal(const std::string& secret) const;
    std::optional<std::string> _unseal(const std::string& sealed) const;

    SqlDatabase* _db = nullptr;
    std::array<unsigned char, 32> _key{};
};

} // namespace tavrin::server
