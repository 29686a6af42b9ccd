#include "support/virtual_display.h"

#include "support/audio_fixture.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace tavrin::test {

VirtualDisplay::~VirtualDisplay() {
    stop();
}

bool VirtualDisplay::start(int timeout_ms) {
    stop();
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        _error = QStringLiteral("Xvfb is not installed");
        return false;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        _error = QStringLiteral("xdotool is not installed");
        return false;
    }
    // -displayfd: Xvfb chooses a free display number and writes it once it takes connections.
    _process.setProgram(xvfb);
    _process.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                           QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                           QStringLiteral("640x480x24")});
    _process.setProcessChannelMode(QProcess::SeparateChannels);
    _process.start();
    if (!_process.waitForStarted(timeout_ms)) {
        _error = QStringLiteral("Xvfb did not start: ") + _process.errorString();
        return false;
    }
    QByteArray out;
    const bool ready = wait_until(
        [&] {
            out += _process.readAllStandardOutput();
            return out.contains('\n') || _process.state() == QProcess::NotRunning;
        },
        timeout_ms);
    const QByteArray number = out.trimmed();
    if (!ready || number.isEmpty() || _process.state() != QProcess::Running) {
        _error = QStringLiteral("Xvfb did not report its display: ") +
                 QString::fromLocal8Bit(_process.readAllStandardError().right(500));
        stop();
        return false;
    }
    _name = QStringLiteral(":") + QString::fromLatin1(number);
    return true;
}

void VirtualDisplay::stop() {
    if (_process.state() != QProcess::NotRunning) {
        _process.terminate();
        if (!_process.waitForFinished(5000)) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }
    _name.clear();
}

bool VirtualDisplay::press_keys(const QStringList& keys) const {
    QProcess xdotool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), _name);
    xdotool.setProcessEnvironment(env);
    xdotool.start(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + keys);
    if (!xdotool.waitForStarted(10000)) return false;
    // The listener and the test's own client answer on this thread: wait with the event loop.
    wait_until([&] { return xdotool.state() == QProcess::NotRunning; }, 30000);
    return xdotool.state() == QProcess::NotRunning && xdotool.exitStatus() == QProcess::NormalExit &&
           xdotool.exitCode() == 0;
}

} // namespace tavrin::test
