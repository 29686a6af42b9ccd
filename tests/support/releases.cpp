#include "support/releases.h"

#include "support/server_process.h"

#include <QProcess>

namespace tavrin::test {

CliResult run_server_cli(const QStringList& args) {
    QProcess p;
    p.start(server_binary(), args);
    CliResult r;
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit) return r;
    r.exit_code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QString make_release_key(const QString& key_file) {
    const CliResult r = run_server_cli({"gen-key", "--out", key_file, "--force"});
    return r.exit_code == 0 ? r.out.trimmed() : QString();
}

QString sign_release(const QString& key_file, const QString& releases_dir, const QString& platform,
                     const QString& version, const QString& file) {
    const CliResult r = run_server_cli({"sign-release", "--key", key_file, "--releases-dir", releases_dir,
                                        "--platform", platform, "--version", version, file});
    if (r.exit_code == 0) return {};
    return r.err.isEmpty() ? QStringLiteral("sign-release failed") : r.err.trimmed();
}

} // namespace tavrin::test
