#pragma once

// Accounts and their player data, kept in the server's database (SQLite in the data folder, or
// PostgreSQL shared by several servers). Passwords are stored only as Argon2id hashes. Logins are unique
// without regard to case. Every method is safe to call from several request threads at once.

#include "server/hash_workers.h"
#include "server/sql_database.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <semaphore>
#include <string>

namespace tavrin::server {

class AccountStore {
public:
    enum class Result {
        ok,
        login_taken,
        bad_credentials, // unknown login or wrong password
        failed,          // the database or the hashing failed
        busy,            // too many password checks are waiting already: try again shortly
        too_large,       // the saved record would exceed MAX_PLAYER_DATA_BYTES
        not_found,       // the account has no such item
        conflict,        // a save named a revision older than the stored record's
    };

    AccountStore() = default;
    ~AccountStore();
    AccountStore(const AccountStore&) = delete;
    AccountStore& operator=(const AccountStore&) = delete;

    // Prepares (creating or upgrading) the account tables of `db`, which must outlive the store.
    // False with a reason on failure.
    bool open(SqlDatabase& db, std::string& error);
    // The steps that make and upgrade the account tables, for the migration to know them.
    static std::vector<SchemaStep> schema(SqlDialect dialect);

    // Login and passwords are taken as given: the caller trims and checks them first.
    // `exists` sets `ok` to false when the database fails (the answer is then meaningless).
    bool exists(const std::string& login, bool& ok);
    Result create(const std::string& login, const std::string& password);
    Result verify(const std::string& login, const std::string& password);
    Result remove(const std::string& login, const std::string& password);
    Result change_password(const std::string& login, const std::string& password,
                           const std::string& new_password);
    // The record and its revision: a number that grows with every change of the record, so
    // that a machine saving what it based on an older record can be told so instead of
    // overwriting what another machine stored meanwhile.
    Result load_player_data(const std::string& login, const std::string& password,
                            nlohmann::ordered_json& record, long long& revision);
    // Replaces each record key present in `updates` whole and gives back the stored record and
    // its new revision. With `base_revision`, a record changed since that revision is left as it
    // is: Result::conflict, with the stored record and revision given back. Without one (older
    // clients) the save always lands.
    // The record's "account_id" is the server's: the account's number, never taken from a save.
    Result save_player_data(const std::string& login, const std::string& password,
                            const nlohmann::ordered_json& updates, std::optional<long long> base_revision,
                            nlohmann::ordered_json& record, long long& revision);

    // Looks the login up and checks the password; on success gives the account's number.
    Result authenticate(const std::string& login, const std::string& password, long long& account_id);
    // The account of a login, without a password: for callers that checked another secret of
    // it. bad_credentials when there is none. `stored_login` is the login as the account wrote it.
    Result find(const std::string& login, long long& account_id, std::string& stored_login);
    Result login_of(long long account_id, std::string& login);
    // The account's player data record by its number.
    Result player_data(long long account_id, nlohmann::ordered_json& record);
    // Changes the account's record in one step (read, change, write under one lock); `change`
    // returns false to leave it as it was.
    Result change_player_data(long long account_id,
                              const std::function<bool(nlohmann::ordered_json&)>& change);

private:
    // Hash and verify run outside the database lock: they are the slow part of every request.
    Result _hash_password(const std::string& password, std::string& hash);
    Result _verify_hash(const std::string& hash, const std::string& password);
    // Logs what the database said about a failed step; returns Result::failed.
    Result _failed(const char* what, const SqlResult& result);
    // `lock`: the row stays locked until the transaction ends (PostgreSQL; SQLite's transactions
    // write one at a time anyway).
    Result _read_record(SqlConnection& c, long long id, nlohmann::ordered_json& record,
                        long long* revision = nullptr, bool lock = false);
    // Stores the record and moves its revision on.
    Result _write_record(SqlConnection& c, long long id, const nlohmann::ordered_json& record);
    // Runs an UPDATE of one account (`value` as ?1, the id as ?2).
    Result _update_account(SqlConnection& c, std::string_view sql, const std::string& value, long long id,
                           const char* what);
    // Reads, changes and writes one record in one transaction.
    Result
    _change_record(long long id,
                   const std::function<Result(nlohmann::ordered_json&, long long, bool& write)>& change,
                   nlohmann::ordered_json* record_out, long long* revision_out);
    // "login = ?1" in the dialect's way of matching logins without regard to case.
    std::string_view _login_is() const;

    SqlDatabase* _db = nullptr;
    std::string _dummy_hash; // verified against for unknown logins, so timing does not reveal them
    // Each hash takes PWHASH_MEMLIMIT of memory: a few at a time bound what a burst can take.
    // They run below the request threads' priority, so that a burst of sign-ins leaves covers,
    // the library and the start of streams their share of the processor; and no more of them
    // than the machine has cores (measured on two cores under 20 clients signing in while 50
    // fetch covers: four threads held sign-ins at about 6.5 a second and covers' 99th percentile
    // near 50 ms, two at 4.6 a second and 35 to 40 ms).
    HashWorkers _hashers{HashWorkers::threads_for_this_machine(4), 5};
    // Request threads that may be hashing or waiting to: the rest of the server's threads stay
    // free for streams and the library, however many sign-ins arrive at once.
    std::counting_semaphore<12> _hash_admission{12};
};

} // namespace tavrin::server
