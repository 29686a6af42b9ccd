#include "server/guarded_http_server.h"

#include "server/ascii.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

namespace tavrin::server {
namespace {

using Clock = std::chrono::steady_clock;

// How long, and how much, a refused client's body is read and dropped before the connection closes.
constexpr auto LINGER_TIME = std::chrono::seconds(2);
constexpr size_t LINGER_BYTES = 64u * 1024u * 1024u;

// When the connection that this thread serves was accepted.
thread_local Clock::time_point t_accepted;

// The library's thread pool, telling each connection's thread when the connection came in.
class AcceptTimedPool final : public httplib::TaskQueue {
public:
    explicit AcceptTimedPool(size_t threads) : _pool(threads) {}
    void enqueue(std::function<void()> fn) override {
        _pool.enqueue([fn = std::move(fn), accepted = Clock::now()] {
            t_accepted = accepted;
            fn();
        });
    }
    void shutdown() override { _pool.shutdown(); }

private:
    httplib::ThreadPool _pool;
};

std::string_view trim_spaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Calls `fn(name, value)` for each header line of a head (the request line skipped).
template <typename Fn> void for_each_header(std::string_view head, Fn fn) {
    size_t start = head.find("\r\n");
    while (start != std::string_view::npos && start + 2 < head.size()) {
        start += 2;
        const size_t end = std::min(head.find("\r\n", start), head.size());
        const std::string_view line = head.substr(start, end - start);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) fn(line.substr(0, colon), trim_spaces(line.substr(colon + 1)));
        start = end;
    }
}

const char* reason_phrase(int status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 408:
        return "Request Timeout";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Error";
    }
}

// One connection's socket, read through a buffer: the guard reads each request head into it,
// the library then reads that head and exactly the body the head announced, nothing more.
class GuardedStream final : public httplib::Stream {
public:
    GuardedStream(socket_t sock, time_t write_timeout_sec)
        : _sock(sock), _write_timeout_sec(write_timeout_sec) {}

    enum class Head { ok, closed, timed_out, too_large };

    // Waits up to `idle` for a request to begin, then up to `head_timeout` for its whole head,
    // counted from `start` (or from the request's first byte when `start` is not given).
    Head read_head(const RequestLimits& limits, std::optional<Clock::time_point> start) {
        _head.clear();
        _head_pos = 0;
        _body_left = 0;
        if (_pending.empty() && !_fill(Clock::now() + limits.idle_timeout)) return Head::closed;
        _started = start.value_or(Clock::now());
        const auto head_deadline = _started + limits.head_timeout;
        size_t searched = 0;
        while (true) {
            const size_t end = _pending.find("\r\n\r\n", searched);
            if (end != std::string::npos) {
                if (end + 4 > limits.max_head_bytes) return Head::too_large;
                _head = _pending.substr(0, end + 2);
                _pending.erase(0, end + 4);
                if (static_cast<size_t>(std::count(_head.begin(), _head.end(), '\n')) >
                    limits.max_header_lines + 1)
                    return Head::too_large;
                return Head::ok;
            }
            if (_pending.size() > limits.max_head_bytes) return Head::too_large;
            searched = _pending.size() < 3 ? 0 : _pending.size() - 3;
            if (!_fill(head_deadline)) return Clock::now() >= head_deadline ? Head::timed_out : Head::closed;
        }
    }

    const std::string& head() const { return _head; }

    // Hands the head on to the library (with the Range header renamed), followed by the body.
    void release(size_t content_length, std::chrono::milliseconds request_timeout) {
        std::string passed;
        passed.reserve(_head.size() + 2);
        size_t start = 0;
        while (start < _head.size()) {
            const size_t end = _head.find("\r\n", start) + 2;
            std::string_view line(_head.data() + start, end - start);
            const size_t colon = line.find(':');
            if (start > 0 && colon != std::string_view::npos &&
                ascii_iequals(line.substr(0, colon), "range")) {
                passed += GuardedHttpServer::RANGE_HEADER;
                line.remove_prefix(colon);
            }
            passed += line;
            start = end;
        }
        passed += "\r\n";
        _head = std::move(passed);
        _body_left = content_length;
        _deadline = _started + request_timeout;
    }

    // True when the library left part of the body unread: what follows is no request.
    bool body_unread() const { return _head_pos < _head.size() || _body_left > 0; }

    bool is_readable() const override { return _head_pos < _head.size() || _body_left > 0; }
    bool is_writable() const override {
        pollfd p{_sock, POLLOUT, 0};
        return ::poll(&p, 1, static_cast<int>(_write_timeout_sec * 1000)) > 0 && (p.revents & POLLOUT);
    }

    ssize_t read(char* ptr, size_t size) override {
        if (_head_pos < _head.size()) {
            const size_t n = std::min(size, _head.size() - _head_pos);
            std::memcpy(ptr, _head.data() + _head_pos, n);
            _head_pos += n;
            return static_cast<ssize_t>(n);
        }
        if (_body_left == 0 || size == 0) return -1;
        if (_pending.empty() && !_fill(_deadline)) return -1;
        const size_t n = std::min({size, _body_left, _pending.size()});
        std::memcpy(ptr, _pending.data(), n);
        _pending.erase(0, n);
        _body_left -= n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        while (true) {
            const ssize_t n = ::send(_sock, ptr, size, MSG_NOSIGNAL);
            if (n >= 0 || errno != EINTR) return n;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { _address(true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { _address(false, ip, port); }
    socket_t socket() const override { return _sock; }

    void answer_and_close(int status, const std::string& message) {
        std::string body = "{\"error\": \"" + message + "\"}";
        std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
                           "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = write(text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        linger();
    }

    // Ends the sending side. A client still sending its body would meet a reset, and lose the
    // answer, if the socket closed now: what it sends is read and dropped for a short, bounded
    // while.
    void linger() {
        ::shutdown(_sock, SHUT_WR);
        const auto until = Clock::now() + LINGER_TIME;
        for (size_t dropped = 0; dropped < LINGER_BYTES && _fill(until);) {
            dropped += _pending.size();
            _pending.clear();
        }
    }

private:
    // Reads what the socket has into `_pending`, waiting until `deadline`; false on time out,
    // end of stream or error.
    bool _fill(Clock::time_point deadline) {
        while (true) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{_sock, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
            if (ready < 0 && errno != EINTR) return false;
            if (ready <= 0) continue;
            char buffer[16 * 1024];
            const ssize_t n = ::recv(_sock, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0) return false;
            _pending.append(buffer, static_cast<size_t>(n));
            return true;
        }
    }

    void _address(bool remote, std::string& ip, int& port) const {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        const int rc = remote ? ::getpeername(_sock, reinterpret_cast<sockaddr*>(&addr), &len)
                              : ::getsockname(_sock, reinterpret_cast<sockaddr*>(&addr), &len);
        if (rc != 0) return;
        char text[INET6_ADDRSTRLEN] = {};
        if (addr.ss_family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
            ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
            port = ntohs(a->sin_port);
        } else if (addr.ss_family == AF_INET6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
            ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
            port = ntohs(a->sin6_port);
        }
        ip = text;
    }

    const socket_t _sock;
    const time_t _write_timeout_sec;
    std::string _pending; // read from the socket, not yet handed on
    std::string _head;
    size_t _head_pos = 0;
    size_t _body_left = 0;
    Clock::time_point _started;
    Clock::time_point _deadline;
};

} // namespace

HeadVerdict check_request_head(std::string_view head, size_t max_body_bytes) {
    HeadVerdict v;
    const std::string_view request_line = head.substr(0, head.find("\r\n"));
    const std::string_view method = request_line.substr(0, request_line.find(' '));
    bool has_length = false, bad_length = false, chunked = false, encoded = false;
    for_each_header(head, [&](std::string_view name, std::string_view value) {
        if (ascii_iequals(name, "content-length")) {
            size_t n = 0;
            const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            const bool valid = !value.empty() && ec == std::errc() && ptr == value.data() + value.size();
            if (!valid || (has_length && n != v.content_length)) bad_length = true;
            has_length = true;
            v.content_length = n;
        } else if (ascii_iequals(name, "transfer-encoding")) {
            chunked = true;
        } else if (ascii_iequals(name, "content-encoding")) {
            encoded = encoded || !ascii_iequals(value, "identity");
        }
    });
    const auto refuse = [&v](int status, std::string message) {
        v.status = status;
        v.error = std::move(message);
        return v;
    };
    if (bad_length) return refuse(400, "invalid Content-Length");
    // Clients send bodies whole with their length; anything else could grow without bound.
    if (chunked) return refuse(411, "a request body needs a Content-Length and no Transfer-Encoding");
    if (encoded) return refuse(415, "compressed request bodies are not accepted");
    if (method == "POST" && !has_length) return refuse(411, "a request body needs a Content-Length");
    if (v.content_length > max_body_bytes) return refuse(413, "request body too large");
    return v;
}

GuardedHttpServer::GuardedHttpServer(RequestLimits limits) : _limits(limits) {
    new_task_queue = [threads = limits.threads] { return new AcceptTimedPool(threads); };
    // What the answers' Keep-Alive header announces.
    set_keep_alive_max_count(limits.max_requests_per_connection);
    set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.idle_timeout).count());
}

bool GuardedHttpServer::bind_to_port(const std::string& host, int port, int socket_flags) {
    return httplib::Server::bind_to_port(host, port, socket_flags) && _widen_backlog();
}

int GuardedHttpServer::bind_to_any_port(const std::string& host, int socket_flags) {
    const int port = httplib::Server::bind_to_any_port(host, socket_flags);
    return port >= 0 && _widen_backlog() ? port : -1;
}

bool GuardedHttpServer::_widen_backlog() {
    // Listening again on a listening socket only changes its backlog.
    return ::listen(svr_sock_, SOMAXCONN) == 0;
}

bool GuardedHttpServer::process_and_close_socket(socket_t sock) {
    GuardedStream stream(sock, write_timeout_sec_);
    bool ok = true;
    for (size_t served = 0; served < _limits.max_requests_per_connection && svr_sock_ != INVALID_SOCKET;
         ++served) {
        const auto head = stream.read_head(_limits, served == 0 ? std::optional(t_accepted) : std::nullopt);
        if (head == GuardedStream::Head::closed) break;
        if (head == GuardedStream::Head::timed_out) {
            stream.answer_and_close(408, "the request did not arrive in time");
            break;
        }
        if (head == GuardedStream::Head::too_large) {
            stream.answer_and_close(431, "request head too large");
            break;
        }
        const HeadVerdict verdict = check_request_head(stream.head(), _limits.max_body_bytes);
        if (verdict.status != 0) {
            stream.answer_and_close(verdict.status, verdict.error);
            break;
        }
        stream.release(verdict.content_length, _limits.request_timeout);
        const bool last = served + 1 == _limits.max_requests_per_connection;
        bool connection_closed = false;
        ok = process_request(stream, last, connection_closed, nullptr);
        if (ok && stream.body_unread()) stream.linger();
        if (!ok || connection_closed || stream.body_unread()) break;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

} // namespace tavrin::server
