#pragma once

// What a signed release is, shared by the client's updater and the server's `sign-release`:
// dotted version numbers and the exact message that an Ed25519 release signature covers. No Qt,
// so that the server links it too.
//
//   tavrin-release-v1
//   platform=<platform tag>
//   version=<version>
//   sha256=<lower-case hex SHA-256 of the release file>
//
// Platform and version are signed together with the file's digest, so a signature cannot be
// replayed to offer another platform's file or an older version.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::release {

// Dotted numeric versions: "1.2.10" -> {1, 2, 10}. Absent for anything else.
std::optional<std::vector<unsigned long long>> parse_version(std::string_view text);
// <0, 0, >0 like strcmp; missing trailing parts count as 0 ("1.2" == "1.2.0").
int compare_versions(const std::vector<unsigned long long>& a, const std::vector<unsigned long long>& b);

// Lower-case letters, digits, '-' and '_', at most 32.
bool is_valid_platform(std::string_view platform);
// Exactly 64 lower-case hex digits, as the signed message carries a SHA-256.
bool is_sha256_hex(std::string_view text);

// The exact bytes that a release signature covers.
std::string release_signing_message(std::string_view platform, std::string_view version,
                                    std::string_view sha256_hex);

// Verifies a base64 (padded) detached Ed25519 signature with a base64 public key. False for a
// key or a signature that is not base64 of the right length.
bool verify_release_signature(std::string_view public_key_b64, std::string_view platform,
                              std::string_view version, std::string_view sha256_hex,
                              std::string_view signature_b64);

} // namespace tavrin::release
