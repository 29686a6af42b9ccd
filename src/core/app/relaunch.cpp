#include "core/app/relaunch.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <exception>

namespace tavrin {

LaunchCommand LaunchCommand::of_this_process(const QStringList& environment) {
    LaunchCommand command;
    command.program = QCoreApplication::applicationFilePath();
    command.arguments = QCoreApplication::arguments().mid(1);
    command.environment = environment;
    return command;
}

LaunchOutcome start_detached(const LaunchCommand& command) {
    LaunchOutcome outcome;
    try {
        QProcess process;
        process.setProgram(command.program);
        process.setArguments(command.arguments);
        process.setWorkingDirectory(QDir::currentPath());
        if (!command.environment.isEmpty()) {
            QProcessEnvironment environment;
            for (const QString& entry : command.environment) {
                const qsizetype eq = entry.indexOf(u'=');
                if (eq > 0) environment.insert(entry.left(eq), entry.mid(eq + 1));
            }
            process.setProcessEnvironment(environment);
        }
        outcome.started = process.startDetached(&outcome.pid);
        if (!outcome.started)
            outcome.failure = QStringLiteral("[Restart] QProcess.startDetached failed for %1 [%2]")
                                  .arg(command.program, command.arguments.join(QStringLiteral(", ")));
    } catch (const std::exception& e) {
        outcome.started = false;
        outcome.failure = QStringLiteral("[Restart] failed: %1").arg(QString::fromUtf8(e.what()));
    }
    return outcome;
}

} // namespace tavrin
