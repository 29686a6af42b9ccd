#pragma once

// Shared pieces of the account tests: the reference server with its per-address limits out of
// the way, names of their own for logins and credential-store entries, a scripted account server
// for answers the reference server never gives, and the keyring requirement.

#include "core/accounts/account_manager.h"
#include "support/http_test_server.h"

#include <QString>
#include <QStringList>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tavrin::test {

// Server arguments for account tests: every test connects from one address, so the limits per
// address would otherwise lock them out.
QStringList account_server_args();

// A login nobody has registered yet ("t" and 12 hex digits), and a credential-store service of
// this run's own, so that parallel runs and leftovers never collide.
QString unique_login();
QString unique_credential_service();

// The bytes of a login file: {"login": login}, with "password" beside it (the earlier form) when
// one is given.
QByteArray login_file_json(const QString& login, const QString& password = {});

// An account manager for `server_url` whose saved login lives in `login_file`.
AccountManager::Options account_options(const QString& server_url, const QString& login_file,
                                        const QString& service = unique_credential_service());

// An account server of the tests: each path answers what the test set (200 with "{}" when
// nothing was), after an optional delay, and every request body is kept.
class ScriptedServer {
public:
    struct Reply {
        int status = 200;
        std::string body = "{}";
        int delay_ms = 0;
    };

    ScriptedServer();
    bool start() { return _http.start(); }
    QString url() const { return _http.url(); }

    void set(const std::string& path, Reply reply);
    std::vector<std::string> bodies(const std::string& path) const;
    int count(const std::string& path) const { return int(bodies(path).size()); }
    int total() const;

private:
    HttpTestServer _http;
    mutable std::mutex _mutex;
    std::map<std::string, Reply> _replies;
    std::map<std::string, std::vector<std::string>> _bodies;
};

// Whether the credential store answers a write and a delete.
bool credential_store_works(const CredentialStore& store);
// True when the test command's services are expected (TAVRIN_TEST_ENV=1).
bool keyring_expected();

// In a test function: skips without a working credential store, unless the test command
// promised one (TAVRIN_TEST_ENV=1), where its absence fails the test.
#define TAVRIN_REQUIRE_KEYRING()                                                                             \
    do {                                                                                                     \
        const bool has_keyring_ = ::tavrin::test::credential_store_works(                                    \
            ::tavrin::CredentialStore(::tavrin::test::unique_credential_service()));                         \
        if (!has_keyring_ && !::tavrin::test::keyring_expected())                                            \
            QSKIP("no Secret Service (run through scripts/test.sh)");                                        \
        QVERIFY2(has_keyring_, "the test command's Secret Service does not answer");                         \
    } while (false)

} // namespace tavrin::test
