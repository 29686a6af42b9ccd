#pragma once

// Hands the result of a plain background thread to an object on the interface thread.
//
// The thread holds the hand-off through shared ownership, so it never touches a receiver, an
// application or a static that has died while it worked: the receiver closes the hand-off when
// it goes away, and a result posted after that is dropped. A result posted just before is
// dropped by Qt together with the receiver's other pending events.

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <mutex>
#include <utility>

namespace tavrin {

class ResultHandoff {
public:
    explicit ResultHandoff(QObject* receiver) : _receiver(receiver) {}

    static std::shared_ptr<ResultHandoff> to(QObject* receiver) {
        return std::make_shared<ResultHandoff>(receiver);
    }

    // Called by the receiver (from its destructor at the latest); waits for a post under way.
    void close() {
        std::lock_guard lock(_mutex);
        _receiver = nullptr;
    }

    // Runs `work` on the receiver's thread, unless the receiver has closed the hand-off.
    template <class Work> void post(Work&& work) {
        std::lock_guard lock(_mutex);
        if (_receiver) QMetaObject::invokeMethod(_receiver, std::forward<Work>(work), Qt::QueuedConnection);
    }

private:
    std::mutex _mutex;
    QObject* _receiver;
};

} // namespace tavrin
