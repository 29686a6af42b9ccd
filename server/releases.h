#pragma once

// Signed releases for the client's self-update.
//
// The releases folder holds "releases.json" and the release files. The manifest names, per
// platform tag ("windows", "linux", ...), the latest version and how to check it:
//
//   {"platforms": {"linux": {"version": "1.2.0", "file": "linux/1.2.0/Tavrin",
//                            "size": 123, "sha256": "<64 hex>", "signature": "<base64>"}}}
//
// "signature" is a detached Ed25519 signature (libsodium crypto_sign_detached), base64 with
// padding, over the UTF-8 bytes of this message, each line ending in "\n":
//
//   tavrin-release-v1
//   platform=<platform tag>
//   version=<version>
//   sha256=<lower-case hex SHA-256 of the release file>
//
// Binding platform and version to the file's digest means that a signature cannot be replayed
// for another version (a downgrade) or another platform's file. The private key never comes
// near the server: `sign-release` runs wherever the key is kept and writes the manifest; the
// server only reads it. The client holds the public key and verifies the signature over the
// message it rebuilds from the answer's "platform", "latest_version" and "sha256", then the
// SHA-256 of the downloaded file against "sha256".

#include "core/updater/release_signature.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::server {

inline constexpr const char* RELEASES_MANIFEST = "releases.json";

// The version, platform and signed-message rules are the client's own.
using release::compare_versions;
using release::is_valid_platform;
using release::parse_version;
using release::release_signing_message;
using release::verify_release_signature;

// Reads the manifest of a releases folder; an empty object when it is missing or unreadable.
nlohmann::ordered_json read_releases_manifest(const std::filesystem::path& releases_dir);

// The subcommands. Each prints what it did (or why it failed) and returns the exit code.
int gen_key_command(const std::filesystem::path& key_file, bool force);
int sign_release_command(const std::filesystem::path& key_file, const std::filesystem::path& releases_dir,
                         const std::string& platform, const std::string& version,
                         const std::filesystem::path& file);

} // namespace tavrin::server
