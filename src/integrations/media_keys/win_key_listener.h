#pragma once

// The global keyboard listener of Windows: a low-level keyboard hook on a thread of its own,
// with the message loop that such a hook needs. The hook passes every key on to the next hook
// (nothing is swallowed) and reports only MediaKey values.

#include "integrations/media_keys/keyboard_listener.h"

#include <memory>

namespace tavrin {

class WinKeyListener : public KeyboardListener {
public:
    WinKeyListener();
    ~WinKeyListener() override;

    bool start(PressCallback on_press, QString* error) override;
    void stop() override;
    bool running() const override;

private:
    struct State;
    std::unique_ptr<State> _state;
};

} // namespace tavrin
