#include "server/releases.h"

#include "server/digest.h"
#include "server/file_io.h"

#include <sodium.h>

#include <iostream>

namespace tavrin::server {
namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

ordered_json read_releases_manifest(const fs::path& releases_dir) {
    const auto text = read_whole_file(releases_dir / RELEASES_MANIFEST);
    if (!text) return ordered_json::object();
    auto parsed = ordered_json::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return ordered_json::object();
    return parsed;
}

int gen_key_command(const fs::path& key_file, bool force) {
    if (sodium_init() < 0) {
        std::cerr << "libsodium could not be initialised" << std::endl;
        return 1;
    }
    const fs::path pub_file = key_file.string() + ".pub";
    std::error_code ec;
    // symlink_status: a link at the name counts as taken, even one that leads nowhere.
    const auto taken = [&ec](const fs::path& p) { return fs::exists(fs::symlink_status(p, ec)); };
    if (!force && (taken(key_file) || taken(pub_file))) {
        std::cerr << "refusing to overwrite " << key_file.string() << " (pass --force to replace it)"
                  << std::endl;
        return 1;
    }
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    const std::string sk_text = base64_encode(sk, sizeof sk) + "\n";
    sodium_memzero(sk, sizeof sk);
    const std::string pk_text = base64_encode(pk, sizeof pk);
    if (key_file.has_parent_path()) fs::create_directories(key_file.parent_path(), ec);
    std::string error;
    // The private key is readable by its owner only, from the moment it exists, and is written
    // into a file of its own, never through a link placed at its name.
    if (!write_file_atomically(key_file, sk_text, 0600, error) ||
        !write_file_atomically(pub_file, pk_text + "\n", 0644, error)) {
        std::cerr << error << std::endl;
        return 1;
    }
    std::cout << pk_text << std::endl;
    return 0;
}

int sign_release_command(const fs::path& key_file, const fs::path& releases_dir, const std::string& platform,
                         const std::string& version, const fs::path& file) {
    if (sodium_init() < 0) {
        std::cerr << "libsodium could not be initialised" << std::endl;
        return 1;
    }
    if (!is_valid_platform(platform)) {
        std::cerr << "invalid platform tag (lower-case letters, digits, '-' and '_'): " << platform
                  << std::endl;
        return 1;
    }
    if (!parse_version(version)) {
        std::cerr << "invalid version (dotted numbers such as 1.2.0): " << version << std::endl;
        return 1;
    }
    const auto key_text = read_whole_file(key_file);
    const auto sk = key_text ? base64_decode(*key_text) : std::nullopt;
    if (!sk || sk->size() != crypto_sign_SECRETKEYBYTES) {
        std::cerr << "cannot read a private key from " << key_file.string() << std::endl;
        return 1;
    }
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        std::cerr << "no such release file: " << file.string() << std::endl;
        return 1;
    }
    const std::string file_name = file.filename().string();
    const std::string relative = platform + "/" + version + "/" + file_name;
    const fs::path target = releases_dir / platform / version / file_name;
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
        std::cerr << "cannot create " << target.parent_path().string() << ": " << ec.message() << std::endl;
        return 1;
    }
    // Copied through a temporary name and synced before the manifest names it, so that neither
    // a download nor a crash meets half a file.
    std::string error;
    if (!copy_file_atomically(file, target, error)) {
        std::cerr << "cannot copy the release: " << error << std::endl;
        return 1;
    }
    // The digest is taken from the copy that will be served.
    const auto digest = sha256_file_hex(target);
    if (!digest) {
        std::cerr << "cannot read " << target.string() << std::endl;
        return 1;
    }
    const std::string message = release_signing_message(platform, version, *digest);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         sk->data());
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_ed25519_sk_to_pk(pk, sk->data());
    const std::string signature = base64_encode(sig, sizeof sig);
    const std::string public_key = base64_encode(pk, sizeof pk);

    ordered_json manifest = read_releases_manifest(releases_dir);
    if (!manifest.contains("platforms") || !manifest["platforms"].is_object())
        manifest["platforms"] = ordered_json::object();
    ordered_json entry = ordered_json::object();
    entry["version"] = version;
    entry["file"] = relative;
    entry["size"] = fs::file_size(target, ec);
    entry["sha256"] = *digest;
    entry["signature"] = signature;
    manifest["platforms"][platform] = std::move(entry);
    if (!write_file_atomically(releases_dir / RELEASES_MANIFEST, manifest.dump(2) + "\n", 0644, error)) {
        std::cerr << error << std::endl;
        return 1;
    }
    std::cout << "signed " << platform << " " << version << " " << relative << " sha256=" << *digest
              << " public_key=" << public_key << std::endl;
    return 0;
}

} // namespace tavrin::server
