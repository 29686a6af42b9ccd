#pragma once

// Holds threads of a test peer (a server that stalls an answer, say) until the test lets them
// go. The waiting threads hold the gate's state themselves, and the gate opens when it goes, so
// a gate declared after the peer lets the peer's threads finish on any way out of the test,
// before the peer stops and joins them.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace tavrin::test {

class Gate {
public:
    Gate() = default;
    ~Gate() { open(); }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    void open() const {
        {
            std::lock_guard lock(_state->mutex);
            _state->open = true;
        }
        _state->opened.notify_all();
    }

    // What a peer's thread calls to wait for the gate; it may outlive the gate.
    std::function<void()> waiter() const {
        return [state = _state] {
            std::unique_lock lock(state->mutex);
            state->opened.wait(lock, [&] { return state->open; });
        };
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    std::shared_ptr<State> _state = std::make_shared<State>();
};

} // namespace tavrin::test
