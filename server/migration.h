#pragma once

// `tavrin-server migrate`: copies a data folder's SQLite database into PostgreSQL, for a server
// that outgrows one machine. All of it lands in one transaction, so an interrupted run leaves
// the target as it was; rows already there are kept, never overwritten, so a second run adds
// only what is missing. Then every table is compared, by its count of rows and a checksum of
// their contents, on both sides.

#include <filesystem>
#include <iosfwd>
#include <string>

namespace tavrin::server {

// Returns the exit code; progress on `out`, problems on `err`.
int migrate_command(const std::filesystem::path& data_dir, const std::string& target_url, std::ostream& out,
                    std::ostream& err);

} // namespace tavrin::server
