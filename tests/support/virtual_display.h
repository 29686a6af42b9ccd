#pragma once

// A virtual X display (Xvfb) for one test: started on a display number that Xvfb picks free,
// stopped with the object. Key presses are sent to it with xdotool, through the XTEST
// extension, as a keyboard would.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace tavrin::test {

class VirtualDisplay {
public:
    VirtualDisplay() = default;
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Starts Xvfb and waits until it takes connections. False on failure (see error()).
    bool start(int timeout_ms = 15000);
    void stop();

    QString name() const { return _name; } // ":N"
    QString error() const { return _error; }

    // Runs `xdotool key KEY...` against the display (keysym names such as "XF86AudioPlay" or
    // "a"), processing events meanwhile. False when xdotool failed.
    bool press_keys(const QStringList& keys) const;

private:
    QProcess _process;
    QString _name;
    QString _error;
};

// True when the test command's X tools are expected (TAVRIN_TEST_ENV=1): a missing Xvfb or
// xdotool is then a failure rather than a reason to skip.
#define TAVRIN_REQUIRE_DISPLAY(display)                                                                      \
    do {                                                                                                     \
        if (!(display).start()) {                                                                            \
            if (qEnvironmentVariable("TAVRIN_TEST_ENV") != QStringLiteral("1"))                              \
                QSKIP(qPrintable(QStringLiteral("no virtual display: ") + (display).error()));               \
            QFAIL(qPrintable(QStringLiteral("no virtual display: ") + (display).error()));                   \
        }                                                                                                    \
    } while (false)

} // namespace tavrin::test
