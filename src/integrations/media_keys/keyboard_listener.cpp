#include "integrations/media_keys/keyboard_listener.h"

#if defined(_WIN32)
#include "integrations/media_keys/win_key_listener.h"
#elif defined(TAVRIN_HAVE_X11_RECORD)
#include "integrations/media_keys/x11_key_listener.h"
#endif

#include <QtGlobal>

namespace tavrin {

namespace {

// XF86 keysyms of the media keys (from the X.Org keysym registry).
constexpr std::uint32_t XF86_AUDIO_PLAY = 0x1008FF14;
constexpr std::uint32_t XF86_AUDIO_STOP = 0x1008FF15;
constexpr std::uint32_t XF86_AUDIO_PREV = 0x1008FF16;
constexpr std::uint32_t XF86_AUDIO_NEXT = 0x1008FF17;
constexpr std::uint32_t XF86_AUDIO_PAUSE = 0x1008FF31;

// Windows virtual-key codes of the media keys.
constexpr std::uint32_t VK_NEXT_TRACK = 0xB0;
constexpr std::uint32_t VK_PREV_TRACK = 0xB1;
constexpr std::uint32_t VK_STOP = 0xB2;
constexpr std::uint32_t VK_PLAY_PAUSE = 0xB3;

} // namespace

MediaKey media_key_from_keysym(std::uint32_t keysym) {
    switch (keysym) {
    // Keyboards with a single play/pause key send Play; some send Pause for it.
    case XF86_AUDIO_PLAY:
    case XF86_AUDIO_PAUSE:
        return MediaKey::play_pause;
    case XF86_AUDIO_NEXT:
        return MediaKey::next;
    case XF86_AUDIO_PREV:
        return MediaKey::previous;
    case XF86_AUDIO_STOP:
        return MediaKey::stop;
    default:
        return MediaKey::other;
    }
}

MediaKey media_key_from_virtual_key(std::uint32_t virtual_key) {
    switch (virtual_key) {
    case VK_PLAY_PAUSE:
        return MediaKey::play_pause;
    case VK_NEXT_TRACK:
        return MediaKey::next;
    case VK_PREV_TRACK:
        return MediaKey::previous;
    case VK_STOP:
        return MediaKey::stop;
    default:
        return MediaKey::other;
    }
}

bool global_keyboard_listener_available() {
#if defined(_WIN32)
    return true;
#elif defined(TAVRIN_HAVE_X11_RECORD)
    // Under Wayland an X11 client hears the keyboard only while an X11 window has the focus.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return false;
    if (qEnvironmentVariable("XDG_SESSION_TYPE") == QStringLiteral("wayland")) return false;
    return !qEnvironmentVariableIsEmpty("DISPLAY");
#else
    return false;
#endif
}

std::unique_ptr<KeyboardListener> make_global_keyboard_listener() {
    if (!global_keyboard_listener_available()) return nullptr;
#if defined(_WIN32)
    return std::make_unique<WinKeyListener>();
#elif defined(TAVRIN_HAVE_X11_RECORD)
    return std::make_unique<X11KeyListener>();
#else
    return nullptr;
#endif
}

} // namespace tavrin
