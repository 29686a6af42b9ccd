#pragma once

// The operating system's protected per-user store for the saved login's password (QtKeychain:
// the Secret Service on Linux, the Credential Manager on Windows), used synchronously.
//
// QtKeychain runs its jobs through one process-wide queue that is not thread-safe and answers
// through the event loop of the thread that started them. The account manager is called from
// the interface thread before the event loop runs and from the login screen's worker thread, so
// every job runs on one thread of the store's own, and callers wait for its answer with a
// time-out: a store that never answers (a locked collection waiting for a prompt) cannot hold
// up the start for longer than that.

#include <QString>

namespace tavrin {

struct CredentialResult {
    bool ok = false;
    bool not_found = false; // the store answered: there is no such entry
    QString password;       // for a read that succeeded
    QString error;          // why it failed, for diagnostic lines; never holds the password
};

class CredentialStore {
public:
    static constexpr int DEFAULT_TIMEOUT_MS = 10000;

    // `service` names the program in the store's entries; each entry's key is the login.
    explicit CredentialStore(QString service = QStringLiteral("Tavrin"), int timeout_ms = DEFAULT_TIMEOUT_MS);

    CredentialResult read(const QString& login) const;
    CredentialResult write(const QString& login, const QString& password) const;
    CredentialResult remove(const QString& login) const;

    const QString& service() const { return _service; }

private:
    QString _service;
    int _timeout_ms;
};

} // namespace tavrin
