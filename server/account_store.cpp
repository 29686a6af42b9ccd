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
    const bool ok = exec(_db, "PRAGMA journal_mode=WAL") && exec(_db, "PRAGMA foreign_keys=ON") &&
                    exec(_db, "CREATE TABLE IF NOT EXISTS accounts ("
                              " id INTEGER PRIMARY KEY,"
                              " login TEXT NOT NULL UNIQUE COLLATE NOCASE,"
                              " password_hash TEXT NOT NULL,"
                              " player_data TEXT NOT NULL,"
                              " created_at INTEGER NOT NULL)");
    if (!ok) {
        error = std::string("cannot prepare the account database: ") + sqlite3_errmsg(_db);
        return false;
    }
    if (!_hash_password("not a password of any account", _dummy_hash)) {
        error = "password hashing failed";
        return false;
    }
    return true;
}

bool AccountStore::_hash_password(const std::string& password, std::string& hash) {
    char out[crypto_pwhash_STRBYTES];
    _hash_slots.acquire();
    const int rc = crypto_pwhash_str_alg(out, password.data(), password.size(), PWHASH_OPSLIMIT,
                                         PWHASH_MEMLIMIT, crypto_pwhash_ALG_ARGON2ID13);
    _hash_slots.release();
    if (rc != 0) return false;
    hash.assign(out);
    return true;
}

bool AccountStore::_verify_hash(const std::string& hash, const std::string& password) {
    _hash_slots.acquire();
    const bool match = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
    _hash_slots.release();
    return match;
}

bool AccountStore::exists(const std::string& login, bool& ok) {
    std::lock_guard lock(_mutex);
    Statement st(_db, "SELECT 1 FROM accounts WHERE login = ?1");
    ok = st.valid();
    if (!ok) return false;
    st.bind(1, login);
    const int rc = st.step();
    ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
    return rc == SQLITE_ROW;
}

AccountStore::Result AccountStore::create(const std::string& login, const std::string& password) {
    std::string hash;
    if (!_hash_password(password, hash)) return Result::failed;
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::lock_guard lock(_mutex);
    Statement st(
        _db, "INSERT INTO accounts (login, password_hash, player_data, created_at) VALUES (?1, ?2, ?3, ?4)");
    if (!st.valid()) return Result::failed;
    st.bind(1, login);
    st.bind(2, hash);
    st.bind(3, dump_record(default_player_data()));
    st.bind(4, static_cast<long long>(now));
    const int rc = st.step();
    if (rc == SQLITE_DONE) return Result::ok;
    if (rc == SQLITE_CONSTRAINT) return Result::login_taken;
    return Result::failed;
}

AccountStore::Result AccountStore::_authenticate(const std::string& login, const std::string& password,
                                                 long long& account_id) {
    std::string hash;
    bool found = false;
    {
        std::lock_guard lock(_mutex);
        Statement st(_db, "SELECT id, password_hash FROM accounts WHERE login = ?1");
        if (!st.valid()) return Result::failed;
        st.bind(1, login);
        const int rc = st.step();
        if (rc == SQLITE_ROW) {
            found = true;
            account_id = st.integer(0);
            hash = st.text(1);
        } else if (rc != SQLITE_DONE) {
            return Result::failed;
        }
    }
    const std::string& against = found ? hash : _dummy_hash;
    const bool match = _verify_hash(against, password);
    return found && match ? Result::ok : Result::bad_credentials;
}

AccountStore::Result AccountStore::verify(const std::string& login, const std::string& password) {
    long long id = 0;
    return _authenticate(login, password, id);
}

AccountStore::Result AccountStore::remove(const std::string& login, const std::string& password) {
    long long id = 0;
    const Result auth = _authenticate(login, password, id);
    if (auth != Result::ok) return auth;
    std::lock_guard lock(_mutex);
    Statement st(_db, "DELETE FROM accounts WHERE id = ?1");
    if (!st.valid()) return Result::failed;
    st.bind(1, id);
    if (st.step() != SQLITE_DONE) return Result::failed;
    // Deleted meanwhile by a parallel request: the credentials no longer name an account.
    return sqlite3_changes(_db) == 1 ? Result::ok : Result::bad_credentials;
}

AccountStore::Result AccountStore::change_password(const std::string& login, const std::string& password,
                                                   const std::string& new_password) {
    long long id = 0;
    const Result auth = _authenticate(login, password, id);
    if (auth != Result::ok) return auth;
    std::string hash;
    if (!_hash_password(new_password, hash)) return Result::failed;
    std::lock_guard lock(_mutex);
    Statement st(_db, "UPDATE accounts SET password_hash = ?1 WHERE id = ?2");
    if (!st.valid()) return Result::failed;
    st.bind(1, hash);
    st.bind(2, id);
    if (st.step() != SQLITE_DONE) return Result::failed;
    return sqlite3_changes(_db) == 1 ? Result::ok : Result::bad_credentials;
}

AccountStore::Result AccountStore::load_player_data(const std::string& login, const std::string& password,
                                                    nlohmann::ordered_json& record) {
    long long id = 0;
    const Result auth = _authenticate(login, password, id);
    if (auth != Result::ok) return auth;
    std::lock_guard lock(_mutex);
    Statement st(_db, "SELECT player_data FROM accounts WHERE id = ?1");
    if (!st.valid()) return Result::failed;
    st.bind(1, id);
    const int rc = st.step();
    if (rc == SQLITE_DONE) return Result::bad_credentials;
    if (rc != SQLITE_ROW) return Result::failed;
    record = normalized_player_data(nlohmann::ordered_json::parse(st.text(0), nullptr, false));
    return Result::ok;
}

AccountStore::Result AccountStore::save_player_data(const std::string& login, const std::string& password,
                                                    const nlohmann::ordered_json& updates,
                                                    nlohmann::ordered_json& record) {
    long long id = 0;
    const Result auth = _authenticate(login, password, id);
    if (auth != Result::ok) return auth;
    // Read, change and write under one lock, so that saves in flight at once never lose
    // each other's keys.
    std::lock_guard lock(_mutex);
    nlohmann::ordered_json stored;
    {
        Statement st(_db, "SELECT player_data FROM accounts WHERE id = ?1");
        if (!st.valid()) return Result::failed;
        st.bind(1, id);
        const int rc = st.step();
        if (rc == SQLITE_DONE) return Result::bad_credentials;
        if (rc != SQLITE_ROW) return Result::failed;
        stored = normalized_player_data(nlohmann::ordered_json::parse(st.text(0), nullptr, false));
    }
    for (const auto key : PLAYER_DATA_KEYS) {
        const std::string k(key);
        if (updates.contains(k)) stored[k] = updates.at(k);
    }
    Statement st(_db, "UPDATE accounts SET player_data = ?1 WHERE id = ?2");
    if (!st.valid()) return Result::failed;
    st.bind(1, dump_record(stored));
    st.bind(2, id);
    if (st.step() != SQLITE_DONE) return Result::failed;
    if (sqlite3_changes(_db) != 1) return Result::bad_credentials;
    record = std::move(stored);
    return Result::ok;
}

} // namespace tavrin::server
