#pragma once

// Cover URLs in the forms Discord accepts as a large image: at most 300 characters (and bytes),
// cleanly percent-encoded. The server serves every "/cover/..." path also under a short
// "/rpc/c/{sha1}.png" link; a local proxy gives any other long URL a short address.

#include <QString>

#include <optional>

namespace tavrin::discord {

// Discord refuses longer image values.
inline constexpr int MAX_IMAGE_VALUE = 300;
// The application's own asset, shown when no cover can be.
inline constexpr const char* LOGO_ASSET = "tavrin_logo";

// At most MAX_IMAGE_VALUE characters and UTF-8 bytes.
bool fits_image_limit(const QString& value);

// "http://" or "https://" at the start.
bool is_http_url(const QString& value);

// The server's short link for a cover under "/cover/" (an absolute URL or a path); nothing for
// any other path. The path is hashed as written, escapes and all.
std::optional<QString> rpc_short_cover_url(const QString& cover_url, const QString& server_url);

// The URL with its path and query percent-encoded as UTF-8, its fragment dropped and its query
// too when that is what makes it too long; nothing when it is no http(s) URL, names a user or
// password, or is too long even then.
std::optional<QString> sanitize_cover_url_for_rpc(const QString& url);

// The local proxy's key for a URL: the first 14 hexadecimal digits of its SHA-1.
QString proxy_key(const QString& url);

// True when the host part of the URL carries a user name or password ("user:pass@host").
bool has_userinfo(const QString& url);

// "scheme://host[:port]" of an http(s) URL, lower-cased scheme and host; empty for anything else.
QString url_origin(const QString& url);

} // namespace tavrin::discord
