#pragma once

// Which X11 keycodes are media keys, kept from the server's keyboard mapping and from the
// mapping changes that clients make. Plain code: the listener feeds it the server's bytes.

#include "integrations/media_keys/keyboard_listener.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavrin {

class X11Keymap {
public:
    // Replaces the entries of `count` keycodes from `first`, each with `per_keycode` keysyms
    // (the layout of GetKeyboardMapping's reply and of ChangeKeyboardMapping).
    void set(std::uint8_t first, int count, int per_keycode, const std::uint32_t* keysyms);
    // Applies one ChangeKeyboardMapping request as the server received it (`swapped`: in the
    // other byte order). False when the bytes are no such request or are cut short.
    bool apply_change_request(const std::uint8_t* data, std::size_t size, bool swapped);
    MediaKey key(std::uint8_t keycode) const { return _keys[keycode]; }

private:
    std::array<MediaKey, 256> _keys = make_empty();
    static std::array<MediaKey, 256> make_empty();
};

// The size in bytes of the request at `data` (its length field, also in the big-requests
// form); 0 when it cannot be read.
std::size_t x11_request_size(const std::uint8_t* data, std::size_t size, bool swapped);

} // namespace tavrin
