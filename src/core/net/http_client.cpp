#include "core/net/http_client.h"

#include "core/net/http_result.h"

#include <httplib.h>

#include <QSysInfo>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace tavrin::net {

bool split_url(const std::string& url, std::string* origin, std::string* path_and_query) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return false;
    std::string scheme = url.substr(0, scheme_end);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (scheme != "http" && scheme != "https") return false;
    const auto host_begin = scheme_end + 3;
    auto host_end = url.find_first_of("/?#", host_begin);
    if (host_end == std::string::npos) host_end = url.size();
    if (host_end == host_begin) return false;
    *origin = scheme + "://" + url.substr(host_begin, host_end - host_begin);
    std::string rest = url.substr(host_end);
    if (const auto hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
    if (rest.empty() || rest[0] == '?') rest.insert(rest.begin(), '/');
    *path_and_query = rest;
    return true;
}

namespace {

// Header values are printable ASCII; anything else a system reports in its name is left out.
std::string header_safe(const QString& text) {
    std::string out;
    for (const QChar c : text)
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f && c != u'(' && c != u')') out += char(c.unicode());
    return out;
}

} // namespace

namespace {

std::mutex client_version_lock;
// The build's own version until the entry point names the program's.
std::string client_version = TAVRIN_VERSION;

} // namespace

void set_client_version(const QString& version) {
    const std::string safe = header_safe(version);
    if (safe.empty()) return;
    std::lock_guard lock(client_version_lock);
    client_version = safe;
}

std::string user_agent() {
    static const std::string platform = [] {
        std::string text = header_safe(QSysInfo::productType());
        if (const std::string version = header_safe(QSysInfo::productVersion());
            !version.empty() && version != "unknown")
            text += ' ' + version;
        return text + "; " + header_safe(QSysInfo::currentCpuArchitecture());
    }();
    std::lock_guard lock(client_version_lock);
    return "Tavrin/" + client_version + " (" + platform + ")";
}

namespace {

Response perform(const QString& url, const Request& request,
                 const std::function<httplib::Result(httplib::Client&, const std::string&,
                                                     const httplib::Headers&)>& call) {
    Response out;
    std::string origin, path;
    if (!split_url(url.toStdString(), &origin, &path)) {
        out.error = "invalid URL: " + url.toStdString();
        return out;
    }
    if (request.cancel && request.cancel->cancelled()) {
        out.error = CANCELLED;
        return out;
    }
    std::vector<int> adopted;
    try {
        httplib::Client client(origin);
        if (!client.is_valid()) {
            out.error = "invalid URL: " + url.toStdString();
            return out;
        }
        const auto secs = static_cast<time_t>(request.timeout_s);
        const auto usecs = static_cast<time_t>((request.timeout_s - double(secs)) * 1e6);
        client.set_connection_timeout(secs, usecs);
        client.set_read_timeout(secs, usecs);
        client.set_write_timeout(secs, usecs);
        client.set_keep_alive(false);
        client.set_follow_location(request.follow_redirects);
        // Answers may come gzip-compressed (the library is several times smaller so); the HTTP
        // library inflates them, and the body below is always the plain bytes.
        client.set_decompress(true);
        watch_sockets(client, request.cancel, &adopted);
        httplib::Headers headers(request.headers.begin(), request.headers.end());
        if (headers.find("Accept-Encoding") == headers.end()) headers.emplace("Accept-Encoding", "gzip");
        if (headers.find("User-Agent") == headers.end()) headers.emplace("User-Agent", user_agent());
        take_result(call(client, path, headers), out, request.cancel, &client);
    } catch (const std::exception& e) {
        out.error = e.what();
    } catch (...) {
        out.error = "unknown error";
    }
    release_sockets(request.cancel, adopted);
    return out;
}

} // namespace

Response get(const QString& url, const Request& request) {
    if (request.max_body_bytes == 0)
        return perform(url, request,
                       [](httplib::Client& c, const std::string& path, const httplib::Headers& h) {
                           return c.Get(path, h);
                       });
    // Streamed, so that a body over the limit is dropped as soon as it shows, by its announced
    // length or by what has arrived, instead of after it has all been read into memory.
    const std::size_t limit = request.max_body_bytes;
    bool too_large = false;
    std::string body;
    Response out = get_streamed(
        url, request,
        [&](const Response& head) {
            const auto length = content_length(head.headers);
            too_large = length && *length > limit;
            return !too_large;
        },
        [&](const char* data, std::size_t size) {
            if (body.size() + size > limit) {
                too_large = true;
                return false;
            }
            body.append(data, size);
            return true;
        });
    if (too_large) {
        out.status = 0;
        out.error = BODY_TOO_LARGE;
    } else if (out.answered()) {
        out.body = std::move(body);
    }
    return out;
}

Response get_streamed(const QString& url, const Request& request,
                      const std::function<bool(const Response& head)>& on_head,
                      const std::function<bool(const char* data, std::size_t size)>& receive) {
    Response head;
    Response out =
        perform(url, request, [&](httplib::Client& c, const std::string& path, const httplib::Headers& h) {
            return c.Get(
                path, h,
                [&](const httplib::Response& answer) {
                    head.status = answer.status;
                    head.headers = Headers(answer.headers.begin(), answer.headers.end());
                    return on_head(head);
                },
                [&](const char* data, std::size_t size) { return receive(data, size); });
        });
    if (!out.answered() && head.status != 0) {
        out.status = head.status;
        out.headers = std::move(head.headers);
    }
    return out;
}

namespace {
constexpr char CONTENT_LENGTH[] = "content-length";
} // namespace

std::optional<std::uint64_t> content_length(const Headers& headers) {
    const auto it = std::find_if(headers.begin(), headers.end(), [](const auto& header) {
        return std::equal(header.first.begin(), header.first.end(), std::begin(CONTENT_LENGTH),
                          std::end(CONTENT_LENGTH) - 1, [](char a, char b) {
                              return std::tolower(static_cast<unsigned char>(a)) ==
                                     std::tolower(static_cast<unsigned char>(b));
                          });
    });
    if (it == headers.end()) return std::nullopt;
    const std::string& value = it->second;
    if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoull(value);
}

Response post_json(const QString& url, const nlohmann::ordered_json& body, const Request& request) {
    std::string text;
    try {
        text = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (...) {
        Response out;
        out.error = "cannot encode request body";
        return out;
    }
    return perform(url, request,
                   [&text](httplib::Client& c, const std::string& path, const httplib::Headers& h) {
                       return c.Post(path, h, text, "application/json; charset=utf-8");
                   });
}

Response post_form(const QString& url, const std::string& body, const Request& request) {
    return perform(url, request,
                   [&body](httplib::Client& c, const std::string& path, const httplib::Headers& h) {
                       return c.Post(path, h, body, "application/x-www-form-urlencoded");
                   });
}

} // namespace tavrin::net
