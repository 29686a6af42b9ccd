#pragma once

// Release keys and signed releases made with the real `tavrin-server gen-key` and
// `sign-release`, as a release is made for users.

#include <QString>
#include <QStringList>

namespace tavrin::test {

struct CliResult {
    int exit_code = -1; // -1: did not run or did not end normally
    QString out, err;
};

// Runs the built tavrin-server with `args` and waits for it to end.
CliResult run_server_cli(const QStringList& args);

// A new key pair at `key_file` (and `key_file`.pub); returns the public key (base64), or empty
// on failure.
QString make_release_key(const QString& key_file);

// Signs `file` as `version` for `platform` into `releases_dir`. Empty on success, else why not.
QString sign_release(const QString& key_file, const QString& releases_dir, const QString& platform,
                     const QString& version, const QString& file);

} // namespace tavrin::test
