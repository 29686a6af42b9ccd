#pragma once

// The global keyboard listener of an X11 session, on the X server's RECORD extension: the
// server copies every key press of every device to a second connection, which a thread of the
// listener reads. Recording only observes, so every key still reaches the window that has the
// focus. The listener turns a key press into a MediaKey on its thread and hands nothing else
// on: which other key was pressed is dropped there.
//
// It also records the keyboard-mapping changes that clients make, in the same stream as the
// key presses, so that a key is read by the mapping in force when it was pressed.

#include "integrations/media_keys/keyboard_listener.h"

#include <QByteArray>

#include <memory>

namespace tavrin {

class X11KeyListener : public KeyboardListener {
public:
    // `display` empty: the session's ($DISPLAY).
    explicit X11KeyListener(QByteArray display = {});
    ~X11KeyListener() override;

    bool start(PressCallback on_press, QString* error) override;
    void stop() override;
    bool running() const override;

private:
    struct State;
    QByteArray _display;
    std::shared_ptr<State> _state;
};

} // namespace tavrin
