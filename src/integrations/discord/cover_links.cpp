/*
 * Turns cover URLs into values fit for a Discord image. split parses a URL by hand into scheme,
 * host, path and query, and the public functions build on it: the server's short cover link, a
 * re-encoded copy within the length limit, a proxy key, or an origin for comparison. All of this
 * is string work; nothing is fetched.
 */
#include "integrations/discord/cover_links.h"

#include <QCryptographicHash>
#include <QUrl>

namespace tavrin::discord {

namespace {

struct UrlParts {
    QString scheme, host, path, query;
};

// Splits by hand so that the host part and the escapes in the path stay exactly as written.
std::optional<UrlParts> split(const QString& url) {
    const qsizetype sep = url.indexOf(QStringLiteral("://"));
    // sep <= 0 rejects a string with no "://" and one with an empty scheme.
    if (sep <= 0) return std::nullopt;
    UrlParts parts;
    parts.scheme = url.left(sep);
    const QString rest = url.mid(sep + 3);
    qsizetype host_end = 0;
    while (host_end < rest.size() && rest.at(host_end) != u'/' && rest.at(host_end) != u'?' &&
           rest.at(host_end) != u'#')
        ++host_end;
    parts.host = rest.left(host_end);
    if (parts.host.isEmpty()) return std::nullopt;
    QString tail = rest.mid(host_end);
    // The fragment is cut first, so a '?' inside it is not taken for the query.
    if (const qsizetype hash = tail.indexOf(u'#'); hash >= 0) tail.truncate(hash);
    if (const qsizetype question = tail.indexOf(u'?'); question >= 0) {
        parts.query = tail.mid(question + 1);
        tail.truncate(question);
    }
    parts.path = tail;
    return parts;
}

QString reencode(const QString& part, const QByteArray& keep) {
    // Decoding first keeps existing escapes from being escaped twice: "%20" and " " both end as
    // "%20". Everything except unreserved characters and those in keep is encoded from UTF-8.
    const QString decoded = QUrl::fromPercentEncoding(part.toUtf8());
    return QString::fromLatin1(QUrl::toPercentEncoding(decoded, keep));
}

QString trimmed_base(const QString& server_url) {
    QString base = server_url.trimmed();
    // All trailing slashes go, so the joined link has a single slash before "rpc".
    while (base.endsWith(u'/'))
        base.chop(1);
    return base;
}

} // namespace

bool fits_image_limit(const QString& value) {
    // Both counts are checked because a non-ASCII character counts once as a QChar but takes two
    // to four UTF-8 bytes.
    return value.size() <= MAX_IMAGE_VALUE && value.toUtf8().size() <= MAX_IMAGE_VALUE;
}

bool is_http_url(const QString& value) {
    return value.startsWith(QStringLiteral("http://")) || value.startsWith(QStringLiteral("https://"));
}

std::optional<QString> rpc_short_cover_url(const QString& cover_url, const QString& server_url) {
    const QString value = cover_url.trimmed();
    if (value.isEmpty()) return std::nullopt;
    QString path;
    if (is_http_url(value)) {
        const auto parts = split(value);
        if (!parts) return std::nullopt;
        path = parts->path;
    } else {
        // A relative value is cut at its first '?' and then at its first '#'.
        path = value.section(u'?', 0, 0).section(u'#', 0, 0);
    }
    if (!path.startsWith(QStringLiteral("/cover/"))) return std::nullopt;
    // Only the path is hashed, so "/cover/12?size=300" and "/cover/12" share one link.
    const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1).toHex();
    return trimmed_base(server_url) + QStringLiteral("/rpc/c/") + QString::fromLatin1(digest) +
           QStringLiteral(".png");
}

std::optional<QString> sanitize_cover_url_for_rpc(const QString& url) {
    const QString value = url.trimmed();
    if (value.isEmpty() || !is_http_url(value)) return std::nullopt;
    const auto parts = split(value);
    if (!parts) return std::nullopt;
    // A user name or password in the host part would end up in the user's public profile.
    if (parts->host.contains(u'@')) return std::nullopt;
    const QString origin = parts->scheme + QStringLiteral("://") + parts->host;
    const QString path = reencode(parts->path, QByteArrayLiteral("/"));
    // '=' and '&' stay literal so the query keeps its name=value pairs.
    const QString query = reencode(parts->query, QByteArrayLiteral("=&"));
    QString full = origin + path;
    if (!query.isEmpty()) full += u'?' + query;
    if (fits_image_limit(full)) return full;
    // The query is dropped only when the full URL is too long.
    const QString without_query = origin + path;
    if (fits_image_limit(without_query)) return without_query;
    return std::nullopt;
}

QString proxy_key(const QString& url) {
    // 14 hexadecimal digits keep 56 bits of the hash.
    return QString::fromLatin1(
        QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha1).toHex().left(14));
}

bool has_userinfo(const QString& url) {
    const auto parts = split(url.trimmed());
    // Accepts any scheme followed by "://", not only http(s).
    return parts && parts->host.contains(u'@');
}

QString url_origin(const QString& url) {
    const QString value = url.trimmed();
    if (!is_http_url(value)) return {};
    const auto parts = split(value);
    if (!parts) return {};
    // Lower-casing lets origins compare equal regardless of case.
    return parts->scheme.toLower() + QStringLiteral("://") + parts->host.toLower();
}

} // namespace tavrin::discord
