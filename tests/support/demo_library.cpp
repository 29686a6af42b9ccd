#include "support/demo_library.h"

#include "support/server_process.h"

#include <QProcess>
#include <QTemporaryDir>

#include <memory>

namespace tavrin::test {

// Runs scripts/make-demo-library once per process into a temporary folder kept in a static,
// waiting up to five minutes. Both the folder and a failure are remembered, so later calls return
// the same path or the same error without running the script again.
QString demo_library_dir(QString* error) {
    static std::unique_ptr<QTemporaryDir> dir;
    static QString failure;
    if (dir) return dir->path();
    if (!failure.isEmpty()) {
        if (error) *error = failure;
        return {};
    }
    auto made = std::make_unique<QTemporaryDir>();
    QProcess p;
    // Merging the channels puts the script's error output into the failure text.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("bash"), {source_dir() + "/scripts/make-demo-library", made->path()});
    const bool done = p.waitForFinished(5 * 60 * 1000);
    if (!done || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        failure = QStringLiteral("make-demo-library failed: ") + QString::fromUtf8(p.readAll());
        if (error) *error = failure;
        return {};
    }
    dir = std::move(made);
    return dir->path();
}

} // namespace tavrin::test
