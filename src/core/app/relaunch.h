#pragma once

// Starting the program again, for a restart that applies a new theme or interface scale: a
// detached new process of the same executable with the same arguments and the environment the
// program was started with. (The entry point adds QT_SCALE_FACTOR to its own environment for the
// saved scale; handing that on would make the new process keep the old scale.)

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace tavrin {

struct LaunchCommand {
    QString program;         // the executable
    QStringList arguments;   // without the program's name
    QStringList environment; // "NAME=value" entries; empty: this process's environment

    // This process's executable and arguments, with `environment`.
    static LaunchCommand of_this_process(const QStringList& environment = {});
};

struct LaunchOutcome {
    bool started = false;
    qint64 pid = 0;
    QString failure; // the diagnostic line when it could not be started
};

LaunchOutcome start_detached(const LaunchCommand& command);

} // namespace tavrin
