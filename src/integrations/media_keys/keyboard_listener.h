#pragma once

// The keyboard as a global listener reports it: the four media keys, and every other key as
// one anonymous value. A listener runs on a thread of its own and only observes: the keys still
// reach the program that has the focus. Which key an "other" press was never leaves the
// listener, so nothing of what the user types is seen beyond it.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace tavrin {

enum class MediaKey { play_pause, next, previous, stop, other };

// The table's keys as the two platforms name them.
MediaKey media_key_from_keysym(std::uint32_t keysym);           // X11 keysyms (XF86Audio*)
MediaKey media_key_from_virtual_key(std::uint32_t virtual_key); // Windows virtual keys (VK_MEDIA_*)

class KeyboardListener {
public:
    // Called on the listener's own thread for every key press.
    using PressCallback = std::function<void(MediaKey key)>;

    virtual ~KeyboardListener() = default;

    // Starts listening; false with the reason in `error` when the listener cannot run.
    virtual bool start(PressCallback on_press, QString* error) = 0;
    // Stops listening and joins the thread; no callback runs after it returns. Safe to call
    // more than once.
    virtual void stop() = 0;
    virtual bool running() const = 0;
};

// Whether this session has a global keyboard listener: a Windows desktop, or an X11 session
// (on Wayland, and without a display, there is none: the desktop's media controls carry the
// keys there).
bool global_keyboard_listener_available();
// The platform's listener, not started; null where there is none.
std::unique_ptr<KeyboardListener> make_global_keyboard_listener();

} // namespace tavrin
