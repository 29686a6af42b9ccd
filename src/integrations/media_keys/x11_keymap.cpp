#include "integrations/media_keys/x11_keymap.h"

#include <bit>
#include <vector>

namespace tavrin {

namespace {

constexpr std::uint8_t CHANGE_KEYBOARD_MAPPING = 100;

std::uint16_t read16(const std::uint8_t* p, bool swapped) {
    const std::uint16_t native = std::uint16_t(p[0]) | std::uint16_t(p[1]) << 8;
    const std::uint16_t other = std::uint16_t(p[1]) | std::uint16_t(p[0]) << 8;
    // Little-endian hosts read "native" as the client's own order.
    constexpr bool little = std::endian::native == std::endian::little;
    return (little != swapped) ? native : other;
}

std::uint32_t read32(const std::uint8_t* p, bool swapped) {
    const std::uint32_t le = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                             std::uint32_t(p[3]) << 24;
    const std::uint32_t be = std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[1]) << 16 |
                             std::uint32_t(p[0]) << 24;
    constexpr bool little = std::endian::native == std::endian::little;
    return (little != swapped) ? le : be;
}

} // namespace

std::array<MediaKey, 256> X11Keymap::make_empty() {
    std::array<MediaKey, 256> keys;
    keys.fill(MediaKey::other);
    return keys;
}

void X11Keymap::set(std::uint8_t first, int count, int per_keycode, const std::uint32_t* keysyms) {
    for (int i = 0; i < count && first + i < 256; ++i) {
        // The key's first keysym names it (its unshifted symbol in the first group).
        MediaKey key = MediaKey::other;
        for (int level = 0; level < per_keycode; ++level) {
            const std::uint32_t keysym =
                keysyms[std::size_t(i) * std::size_t(per_keycode) + std::size_t(level)];
            if (keysym == 0) continue; // NoSymbol
            key = media_key_from_keysym(keysym);
            break;
        }
        _keys[std::size_t(first + i)] = key;
    }
}

std::size_t x11_request_size(const std::uint8_t* data, std::size_t size, bool swapped) {
    if (size < 4) return 0;
    const std::uint16_t length = read16(data + 2, swapped);
    if (length != 0) return std::size_t(length) * 4;
    if (size < 8) return 0; // big-requests form: the length follows in 32 bits
    return std::size_t(read32(data + 4, swapped)) * 4;
}

bool X11Keymap::apply_change_request(const std::uint8_t* data, std::size_t size, bool swapped) {
    const std::size_t length = x11_request_size(data, size, swapped);
    if (length == 0 || length > size || data[0] != CHANGE_KEYBOARD_MAPPING) return false;
    const std::size_t header = read16(data + 2, swapped) == 0 ? 8 : 4;
    if (length < header + 4) return false;
    const int count = data[1];
    const std::uint8_t first = data[header];
    const int per_keycode = data[header + 1];
    const std::size_t keysyms_at = header + 4;
    if (per_keycode == 0 || keysyms_at + std::size_t(count) * std::size_t(per_keycode) * 4 > length)
        return false;
    std::vector<std::uint32_t> keysyms(std::size_t(count) * std::size_t(per_keycode));
    for (std::size_t i = 0; i < keysyms.size(); ++i)
        keysyms[i] = read32(data + keysyms_at + 4 * i, swapped);
    set(first, count, per_keycode, keysyms.data());
    return true;
}

} // namespace tavrin
