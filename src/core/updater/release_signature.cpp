#include "core/updater/release_signature.h"

#include <sodium.h>

#include <algorithm>

namespace tavrin::release {

std::optional<std::vector<unsigned long long>> parse_version(std::string_view text) {
    std::vector<unsigned long long> parts;
    if (text.empty() || text.size() > 64) return std::nullopt;
    size_t start = 0;
    while (true) {
        const size_t dot = text.find('.', start);
        const std::string_view part =
            text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        if (part.empty() || part.size() > 9) return std::nullopt;
        unsigned long long value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned long long>(c - '0');
        }
        parts.push_back(value);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

int compare_versions(const std::vector<unsigned long long>& a, const std::vector<unsigned long long>& b) {
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const auto x = i < a.size() ? a[i] : 0;
        const auto y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

bool is_valid_platform(std::string_view platform) {
    if (platform.empty() || platform.size() > 32) return false;
    for (const char c : platform)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
    return true;
}

bool is_sha256_hex(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string release_signing_message(std::string_view platform, std::string_view version,
                                    std::string_view sha256_hex) {
    std::string m = "tavrin-release-v1\n";
    m.append("platform=").append(platform).append("\n");
    m.append("version=").append(version).append("\n");
    m.append("sha256=").append(sha256_hex).append("\n");
    return m;
}

namespace {

// Exactly `size` bytes of padded standard base64 (white space around it ignored), or nothing.
bool decode_exact(std::string_view text, unsigned char* out, size_t size) {
    while (!text.empty() &&
           (text.front() == ' ' || text.front() == '\n' || text.front() == '\r' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t'))
        text.remove_suffix(1);
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out, size, text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    return length == size && end == text.data() + text.size();
}

} // namespace

bool verify_release_signature(std::string_view public_key_b64, std::string_view platform,
                              std::string_view version, std::string_view sha256_hex,
                              std::string_view signature_b64) {
    if (sodium_init() < 0) return false;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sig[crypto_sign_BYTES];
    if (!decode_exact(public_key_b64, pk, sizeof pk) || !decode_exact(signature_b64, sig, sizeof sig))
        return false;
    const std::string message = release_signing_message(platform, version, sha256_hex);
    return crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), pk) == 0;
}

} // namespace tavrin::release
