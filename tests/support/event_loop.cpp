#include "support/event_loop.h"

#include "support/audio_fixture.h"

#include <QCoreApplication>
#include <QObject>

namespace tavrin::test {

bool run_posted_events(int timeout_ms) {
    // Posted calls run in the order they were posted, so a marker posted now runs after them.
    QObject marker;
    bool done = false;
    QMetaObject::invokeMethod(
        &marker, [&] { done = true; }, Qt::QueuedConnection);
    return wait_until([&] { return done; }, timeout_ms);
}

} // namespace tavrin::test
