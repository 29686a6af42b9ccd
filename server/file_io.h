#pragma once

// Whole small files in and out: manifests, keys, the library file.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::server {

// The file's bytes; absent when it cannot be opened or read to its end.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Writes a file through a temporary sibling (created afresh, never through a symbolic link),
// synced to disk before it is renamed over the target, so readers never see half of it and a
// crash never leaves a name pointing at data that is not there. False with a reason on failure.
bool write_file_atomically(const std::filesystem::path& target, std::string_view data, mode_t mode,
                           std::string& error);

// Copies a file the same way. False with a reason on failure.
bool copy_file_atomically(const std::filesystem::path& from, const std::filesystem::path& target,
                          std::string& error);

} // namespace tavrin::server
