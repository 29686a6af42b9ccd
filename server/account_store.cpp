#include "server/account_store.h"

#include "server/player_data.h"
#include "server/sqlite_statement.h"

#include <sodium.h>
#include <sqlite3.h>

#include <chrono>
#include <iostream>

namespace tavrin::server {
namespace {

// Argon2id with 2 passes over 19 MiB: a common recommendation for interactive logins, fast
// enough that a burst of sign-ins does not stall the server.
constexpr unsigned long long PWHASH_OPSLIMIT = 2;
constexpr size_t PWHASH_MEMLIMIT = 19u * 1024u * 1024u;

bool exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::cerr << "database error: " << (message ? message : "unknown") << std::endl;
        sqlite3_free(message);
        return false;
    }
    return true;
}

std::string dump_record(const nlohmann::ordered_json& record) {
    return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

AccountStore::~AccountStore() {
    if (_db) sqlite3_close(_db);
}

bool AccountStore::open(const std::filesystem::path& db_path, std::string& error) {
    if (sodium_init() < 0) {
        error = "libsodium could not be initialised";
        return false;
    }
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(db_path.string().c_str(), &_db, flags, nullptr) != SQLITE_OK) {
        error = "cannot open " + db_path.string() + ": " + (_db ? sqlite3_errmsg(_db) : "out of memory");
        return false;
    }
    sqlite3_busy_timeout(_db, 5000);
    // AUTOINCREMENT: a deleted account's number is never given to a new account. Tables made
    // before it are copied into the new form once (numbers kept).
    const bool ok = exec(_db, "PRAGMA journal_mode=WAL") && exec(_db, "PRAGMA foreign_keys=ON") &&
                    exec(_db, "CREATE TABLE IF NOT EXISTS accounts ("
                              " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                              " login TEXT NOT NULL UNIQUE COLLATE NOCASE,"
                              " password_hash TEXT NOT NULL,"
                              " player_data TEXT NOT NULL,"
                              " created_at INTEGER NOT NULL)") &&
                    _migrate_to_autoincrement() && _add_revision_column();
    if (!ok) {
        error = std::string("cannot prepare the account database: ") + sqlite3_errmsg(_db);
        return false;
    }
    if (_hash_password("not a password of any account", _dummy_hash) != Result::ok) {
        error = "password hashing failed";
        return false;
    }
    return true;
}

// Runs one password hash or check: admitted only while few wait, then one of a few at a time.
template <typename Fn>
AccountStore::Result run_hashing(std::counting_semaphore<12>& admission, HashWorkers& hashers, Fn fn) {
    if (!admission.try_acquire()) return AccountStore::Result::busy;
    AccountStore::Result result = AccountStore::Result::failed;
    hashers.run([&] { result = fn(); });
    admission.release();
    return result;
}

AccountStore::Result AccountStore::_hash_password(const std::string& password, std::string& hash) {
    return run_hashing(_hash_admission, _hashers, [&] {
        char out[crypto_pwhash_STRBYTES];
        if (crypto_pwhash_str_alg(out, password.data(), password.size(), PWHASH_OPSLIMIT, PWHASH_MEMLIMIT,
                                  crypto_pwhash_ALG_ARGON2ID13) != 0) {
            std::cerr << "password hashing failed (out of memory?)" << std::endl;
            return Result::failed;
        }
        hash.assign(out);
        return Result::ok;
    });
}

AccountStore::Result AccountStore::_verify_hash(const std::string& hash, const std::string& password) {
    return run_hashing(_hash_admission, _hashers, [&] {
        return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0
                   ? Result::ok
                   : Result::bad_credentials;
    });
}

bool AccountStore::_migrate_to_autoincrement() {
    {
        Statement st(_db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'accounts'");
        if (!st.valid() || st.step() != SQLITE_ROW) return false;
        if (st.text(0).find("AUTOINCREMENT") != std::string::npos) return true;
    }
    if (!exec(_db, "BEGIN IMMEDIATE")) return false;
    const bool copied = exec(
        _db,
        "CREATE TABLE accounts_new ("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " login TEXT NOT NULL UNIQUE COLLATE NOCASE,"
        " password_hash TEXT NOT NULL,"
        " player_data TEXT NOT NULL,"
        " created_at INTEGER NOT NULL);"
        "INSERT INTO accounts_new SELECT id, login, password_hash, player_data, created_at FROM accounts;"
        "DROP TABLE accounts;"
        "ALTER TABLE accounts_new RENAME TO accounts;"
        "COMMIT");
    if (!copied) exec(_db, "ROLLBACK");
    return copied;
}

// Databases made before records had revisions gain the column, every record at revision 0; the
// records themselves are not touched.
bool AccountStore::_add_revision_column() {
    {
        Statement st(_db, "SELECT 1 FROM pragma_table_info('accounts') WHERE name = 'player_revision'");
        if (!st.valid()) return false;
        const int rc = st.step();
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) return false;
    }
    return exec(_db, "ALTER TABLE accounts ADD COLUMN player_revision INTEGER NOT NULL DEFAULT 0");
}

AccountStore::Result AccountStore::_failed(const char* what) {
    std::cerr << "account database: " << what << " failed: " << sqlite3_errmsg(_db) << " (code "
              << sqlite3_extended_errcode(_db) << ")" << std::endl;
    return Result::failed;
}

bool AccountStore::exists(const std::string& login, bool& ok) {
    std::lock_guard lock(_mutex);
    Statement st(_db, "SELECT 1 FROM accounts WHERE login = ?1");
    ok = st.valid();
    if (!ok) {
        _failed("looking up a login");
        return false;
    }
    st.bind(1, login);
    const int rc = st.step();
    ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
    if (!ok) _failed("looking up a login");
    return rc == SQLITE_ROW;
}

AccountStore::Result AccountStore::create(const std::string& login, const std::string& password) {
    std::string hash;
    if (const Result r = _hash_password(password, hash); r != Result::ok) return r;
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::lock_guard lock(_mutex);
    Statement st(
        _db, "INSERT INTO accounts (login, password_hash, player_data, created_at) VALUES (?1, ?2, ?3, ?4)");
    if (!st.valid()) return _failed("creating an account");
    st.bind(1, login);
    st.bind(2, hash);
    st.bind(3, dump_record(default_player_data()));
    st.bind(4, static_cast<long long>(now));
    const int rc = st.step();
    if (rc == SQLITE_DONE) return Result::ok;
    if (rc == SQLITE_CONSTRAINT) return Result::login_taken;
    return _failed("creating an account");
}

AccountStore::Result AccountStore::authenticate(const std::string& login, const std::string& password,
                                                long long& account_id) {
    std::string hash;
    bool found = false;
    {
        std::lock_guard lock(_mutex);
        Statement st(_db, "SELECT id, password_hash FROM accounts WHERE login = ?1");
        if (!st.valid()) return _failed("looking up an account");
        st.bind(1, login);
        const int rc = st.step();
        if (rc == SQLITE_ROW) {
            found = true;
            account_id = st.integer(0);
            hash = st.text(1);
        } else if (rc != SQLITE_DONE) {
            return _failed("looking up an account");
        }
    }
    const Result match = _verify_hash(found ? hash : _dummy_hash, password);
    if (match != Result::ok) return match;
    return found ? Result::ok : Result::bad_credentials;
}

AccountStore::Result AccountStore::verify(const std::string& login, const std::string& password) {
    long long id = 0;
    return authenticate(login, password, id);
}

AccountStore::Result AccountStore::remove(const std::string& login, const std::string& password) {
    long long id = 0;
    const Result auth = authenticate(login, password, id);
    if (auth != Result::ok) return auth;
    std::lock_guard lock(_mutex);
    Statement st(_db, "DELETE FROM accounts WHERE id = ?1");
    if (!st.valid()) return _failed("deleting an account");
    st.bind(1, id);
    if (st.step() != SQLITE_DONE) return _failed("deleting an account");
    // Deleted meanwhile by a parallel request: the credentials no longer name an account.
    return sqlite3_changes(_db) == 1 ? Result::ok : Result::bad_credentials;
}

AccountStore::Result AccountStore::change_password(const std::string& login, const std::string& password,
                                                   const std::string& new_password) {
    long long id = 0;
    const Result auth = authenticate(login, password, id);
    if (auth != Result::ok) return auth;
    std::string hash;
    if (const Result r = _hash_password(new_password, hash); r != Result::ok) return r;
    std::lock_guard lock(_mutex);
    return _update_account("UPDATE accounts SET password_hash = ?1 WHERE id = ?2", hash, id,
                           "changing a password");
}

AccountStore::Result AccountStore::_update_account(const char* sql, const std::string& value, long long id,
                                                   const char* what) {
    Statement st(_db, sql);
    if (!st.valid()) return _failed(what);
    st.bind(1, value);
    st.bind(2, id);
    if (st.step() != SQLITE_DONE) return _failed(what);
    // Deleted meanwhile by a parallel request: the credentials no longer name an account.
    return sqlite3_changes(_db) == 1 ? Result::ok : Result::bad_credentials;
}

AccountStore::Result AccountStore::_read_record(long long id, nlohmann::ordered_json& record,
                                                long long* revision) {
    Statement st(_db, "SELECT player_data, player_revision FROM accounts WHERE id = ?1");
    if (!st.valid()) return _failed("reading player data");
    st.bind(1, id);
    const int rc = st.step();
    if (rc == SQLITE_DONE) return Result::bad_credentials;
    if (rc != SQLITE_ROW) return _failed("reading player data");
    record = normalized_player_data(nlohmann::ordered_json::parse(st.text(0), nullptr, false));
    record["account_id"] = id;
    if (revision) *revision = st.integer(1);
    return Result::ok;
}

AccountStore::Result AccountStore::_write_record(long long id, const nlohmann::ordered_json& record) {
    const std::string text = dump_record(record);
    if (text.size() > MAX_PLAYER_DATA_BYTES) return Result::too_large;
    return _update_account(
        "UPDATE accounts SET player_data = ?1, player_revision = player_revision + 1 WHERE id = ?2", text, id,
        "saving player data");
}

AccountStore::Result AccountStore::load_player_data(const std::string& login, const std::string& password,
                                                    nlohmann::ordered_json& record, long long& revision) {
    long long id = 0;
    const Result auth = authenticate(login, password, id);
    if (auth != Result::ok) return auth;
    std::lock_guard lock(_mutex);
    return _read_record(id, record, &revision);
}

AccountStore::Result AccountStore::save_player_data(const std::string& login, const std::string& password,
                                                    const nlohmann::ordered_json& updates,
                                                    std::optional<long long> base_revision,
                                                    nlohmann::ordered_json& record, long long& revision) {
    long long id = 0;
    const Result auth = authenticate(login, password, id);
    if (auth != Result::ok) return auth;
    // Read, check, change and write under one lock, so that saves in flight at once never lose
    // each other's keys and a revision check cannot pass for two saves of one revision.
    std::lock_guard lock(_mutex);
    nlohmann::ordered_json stored;
    long long current = 0;
    if (const Result r = _read_record(id, stored, &current); r != Result::ok) return r;
    if (base_revision && *base_revision != current) {
        record = std::move(stored);
        revision = current;
        return Result::conflict;
    }
    for (const auto key : PLAYER_DATA_KEYS) {
        const std::string k(key);
        if (k != "account_id" && updates.contains(k)) stored[k] = updates.at(k);
    }
    const Result saved = _write_record(id, stored);
    if (saved == Result::ok) {
        record = std::move(stored);
        revision = current + 1;
    }
    return saved;
}

AccountStore::Result AccountStore::find(const std::string& login, long long& account_id,
                                        std::string& stored_login) {
    std::lock_guard lock(_mutex);
    Statement st(_db, "SELECT id, login FROM accounts WHERE login = ?1");
    if (!st.valid()) return _failed("looking up an account");
    st.bind(1, login);
    const int rc = st.step();
    if (rc == SQLITE_DONE) return Result::bad_credentials;
    if (rc != SQLITE_ROW) return _failed("looking up an account");
    account_id = st.integer(0);
    stored_login = st.text(1);
    return Result::ok;
}

AccountStore::Result AccountStore::login_of(long long account_id, std::string& login) {
    std::lock_guard lock(_mutex);
    Statement st(_db, "SELECT login FROM accounts WHERE id = ?1");
    if (!st.valid()) return _failed("looking up an account");
    st.bind(1, account_id);
    const int rc = st.step();
    if (rc == SQLITE_DONE) return Result::bad_credentials;
    if (rc != SQLITE_ROW) return _failed("looking up an account");
    login = st.text(0);
    return Result::ok;
}

AccountStore::Result AccountStore::player_data(long long account_id, nlohmann::ordered_json& record) {
    std::lock_guard lock(_mutex);
    return _read_record(account_id, record);
}

AccountStore::Result
AccountStore::change_player_data(long long account_id,
                                 const std::function<bool(nlohmann::ordered_json&)>& change) {
    std::lock_guard lock(_mutex);
    nlohmann::ordered_json stored;
    if (const Result r = _read_record(account_id, stored); r != Result::ok) return r;
    if (!change(stored)) return Result::ok;
    return _write_record(account_id, stored);
}

} // namespace tavrin::server
