#include "server/guarded_http_server.h"

#include "server/ascii.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tavrin::server {
namespace {

using Clock = std::chrono::steady_clock;

// How long, and how much, a refused client's body is read and dropped before the connection closes.
constexpr auto LINGER_TIME = std::chrono::seconds(2);
constexpr size_t LINGER_BYTES = 64u * 1024u * 1024u;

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
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

// Bodies up to this size are read with the head, on the event thread; larger ones (player data
// with an avatar) are read by the request thread, within the request's time.
constexpr size_t SMALL_BODY_BYTES = 64 * 1024;
// Refused connections whose unread bytes are being dropped, beyond the caps; past this many a
// refused connection is closed at once.
constexpr size_t MAX_DRAINING = 1024;
constexpr int STREAM_NICENESS = 10;

// Streams are bulk copies that run as fast as the client reads: their threads run at a lower
// priority (once per thread), so that when the processor is the limit, covers, the library and
// sign-ins are still answered promptly and the streams share what is left.
void yield_to_requests() {
    thread_local bool lowered = false;
    if (lowered) return;
    lowered = true;
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), STREAM_NICENESS);
}

std::string peer_address(socket_t sock) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    char text[INET6_ADDRSTRLEN] = {};
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
    if (addr.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
    else if (addr.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_addr, text, sizeof text);
    return text;
}

std::string error_answer(int status, const std::string& message, const std::string& extra_headers = {}) {
    const std::string body = "{\"error\": \"" + message + "\"}";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n" + extra_headers +
           "Content-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Sends what the socket takes at once: short answers to clients that are being refused.
void send_without_waiting(socket_t sock, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(sock, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// One request's socket on a request thread: the library reads the head the event thread read
// and exactly the body the head announced, nothing more.
class GuardedStream final : public httplib::Stream {
public:
    GuardedStream(socket_t sock, time_t write_timeout_sec, std::string pending)
        : _sock(sock), _write_timeout_sec(write_timeout_sec), _pending(std::move(pending)) {}

    // Takes the head (`head_bytes` long with its blank line) from the bytes read, hands it on to
    // the library with the Range header renamed, followed by a body of `content_length` bytes
    // that must arrive by `deadline`.
    void release(size_t head_bytes, size_t content_length, Clock::time_point deadline) {
        const std::string_view head(_pending.data(), head_bytes - 2);
        std::string passed;
        passed.reserve(head.size() + 2);
        size_t start = 0;
        while (start < head.size()) {
            const size_t end = head.find("\r\n", start) + 2;
            std::string_view line = head.substr(start, end - start);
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
        _pending.erase(0, head_bytes);
        _head = std::move(passed);
        _body_left = content_length;
        _deadline = deadline;
    }

    // True when the library left part of the body unread: what follows is no request.
    bool body_unread() const { return _head_pos < _head.size() || _body_left > 0; }
    // What was read past this request: the start of the next one.
    std::string take_pending() { return std::move(_pending); }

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
        if (_pending.empty() && !_fill()) return -1;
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

private:
    // Reads what the socket has into `_pending`, waiting until the request's deadline; false on
    // time out, end of stream or error.
    bool _fill() {
        while (true) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(_deadline - Clock::now()).count();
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

// One client connection, between the event thread and a request thread.
struct GuardedConnection {
    enum class State {
        waiting, // for a request's first byte
        head,    // reading a request head
        body,    // reading a small body after its head
        serving, // on a request thread
        draining // refused: what the client still sends is dropped until it closes or time runs out
    };

    socket_t sock = INVALID_SOCKET;
    std::string address; // the peer, as counted by the caps; empty: not counted
    std::string pending; // read, not yet handed on
    State state = State::waiting;
    Clock::time_point started;  // accepted (first request) or the request's first byte
    Clock::time_point deadline; // of the current state
    size_t served = 0;
    size_t head_bytes = 0; // once the head is complete, with its blank line
    size_t content_length = 0;
    size_t dropped = 0;
};

// The event thread that reads request heads for every open connection, the request threads that
// serve complete requests, and the caps on open connections. Made by the server's listen loop
// (which runs `enqueue` for each accepted connection on its own thread) and shut down by it when
// it stops: the event thread first, closing every connection it holds, then the request threads,
// whose connections are closed as their request ends.
class HeadReader final : public httplib::TaskQueue {
public:
    HeadReader(GuardedHttpServer& server, const RequestLimits& limits)
        : _server(server), _limits(limits), _pool(limits.threads), _stream_pool(limits.stream_threads) {
        _epoll = ::epoll_create1(EPOLL_CLOEXEC);
        _wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = _wake;
        ::epoll_ctl(_epoll, EPOLL_CTL_ADD, _wake, &ev);
        _thread = std::thread([this] { _run(); });
    }

    ~HeadReader() override {
        shutdown();
        ::close(_wake);
        ::close(_epoll);
    }

    // The listen loop's work for a new connection: `fn` registers it here.
    void enqueue(std::function<void()> fn) override { fn(); }

    void shutdown() override {
        if (_shut) return;
        _shut = true;
        _server._reader = nullptr;
        {
            std::lock_guard lock(_inbox_mutex);
            _stopping = true;
        }
        _notify();
        if (_thread.joinable()) _thread.join();
        _pool.shutdown();
        _stream_pool.shutdown();
    }

    // On the accept thread.
    void adopt(socket_t sock) {
        auto c = std::make_unique<GuardedConnection>();
        c->sock = sock;
        c->started = Clock::now();
        const std::string address = peer_address(sock);
        if (!_acquire(address)) {
            send_without_waiting(
                sock, error_answer(503, "too many connections, try again later",
                                   "Retry-After: " + std::to_string(_limits.retry_after.count()) + "\r\n"));
            c->state = GuardedConnection::State::draining;
        } else {
            c->address = address;
        }
        _post(std::move(c));
    }

    // On a request thread, after its request: the connection goes back to waiting (or draining).
    void give_back(std::unique_ptr<GuardedConnection> c, GuardedHttpServer::Served served) {
        if (served == GuardedHttpServer::Served::close) return _close(std::move(c));
        c->state = served == GuardedHttpServer::Served::keep ? GuardedConnection::State::waiting
                                                             : GuardedConnection::State::draining;
        if (served == GuardedHttpServer::Served::drain) ::shutdown(c->sock, SHUT_WR);
        c->started = Clock::now();
        _post(std::move(c));
    }

private:
    void _notify() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(_wake, &one, sizeof one);
    }

    void _post(std::unique_ptr<GuardedConnection> c) {
        {
            std::lock_guard lock(_inbox_mutex);
            if (!_stopping) {
                _inbox.push_back(std::move(c));
                c = nullptr;
            }
        }
        if (c) return _close(std::move(c));
        _notify();
    }

    bool _acquire(const std::string& address) {
        std::lock_guard lock(_caps_mutex);
        if (_open >= _limits.max_connections) return false;
        size_t& mine = _per_address[address];
        if (mine >= _limits.max_connections_per_address) return false;
        ++mine;
        ++_open;
        return true;
    }

    // Closes a connection on any thread, giving back its place under the caps.
    // The place is given back before the socket closes, so a client that sees the close may
    // connect again at once.
    void _close(std::unique_ptr<GuardedConnection> c) {
        if (!c->address.empty()) {
            std::lock_guard lock(_caps_mutex);
            --_open;
            const auto it = _per_address.find(c->address);
            if (--it->second == 0) _per_address.erase(it);
        }
        ::shutdown(c->sock, SHUT_RDWR);
        ::close(c->sock);
    }

    // What follows runs on the event thread only.

    void _run() {
        std::vector<epoll_event> events(256);
        while (true) {
            std::vector<std::unique_ptr<GuardedConnection>> arrived;
            {
                std::lock_guard lock(_inbox_mutex);
                if (_stopping) break;
                arrived.swap(_inbox);
            }
            for (auto& c : arrived)
                _watch(std::move(c));
            int wait_ms = 1000;
            if (!_deadlines.empty()) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(_deadlines.begin()->first - Clock::now());
                wait_ms = static_cast<int>(std::clamp<long long>(left.count(), 0, 1000));
            }
            const int n = ::epoll_wait(_epoll, events.data(), static_cast<int>(events.size()), wait_ms);
            for (int i = 0; i < n; ++i) {
                const int fd = events[static_cast<size_t>(i)].data.fd;
                if (fd == _wake) {
                    uint64_t count = 0;
                    [[maybe_unused]] const ssize_t r = ::read(_wake, &count, sizeof count);
                    continue;
                }
                _on_readable(fd);
            }
            _expire();
        }
        for (auto& [fd, c] : _connections)
            _close(std::move(c));
        _connections.clear();
        std::lock_guard lock(_inbox_mutex);
        for (auto& c : _inbox)
            _close(std::move(c));
        _inbox.clear();
    }

    void _set_deadline(GuardedConnection& c, Clock::time_point when) {
        _deadlines.erase({c.deadline, c.sock});
        c.deadline = when;
        _deadlines.insert({when, c.sock});
    }

    void _watch(std::unique_ptr<GuardedConnection> c) {
        if (c->state == GuardedConnection::State::draining) {
            if (_draining >= MAX_DRAINING) return _close(std::move(c));
            ++_draining;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = c->sock;
        if (::epoll_ctl(_epoll, EPOLL_CTL_ADD, c->sock, &ev) != 0) {
            _forget_draining(*c);
            return _close(std::move(c));
        }
        GuardedConnection& ref = *c;
        c->deadline = Clock::time_point::min();
        _connections[c->sock] = std::move(c);
        // A new connection and a keep-alive one wait `idle_timeout` for a request to begin; a
        // refused one is given a short while to stop sending.
        if (ref.state == GuardedConnection::State::draining) {
            _set_deadline(ref, Clock::now() + LINGER_TIME);
        } else {
            _set_deadline(ref, ref.started + _limits.idle_timeout);
            if (!ref.pending.empty()) _begin_request(ref);
        }
    }

    void _forget_draining(const GuardedConnection& c) {
        if (c.state == GuardedConnection::State::draining) --_draining;
    }

    std::unique_ptr<GuardedConnection> _unwatch(GuardedConnection& c) {
        ::epoll_ctl(_epoll, EPOLL_CTL_DEL, c.sock, nullptr);
        _deadlines.erase({c.deadline, c.sock});
        _forget_draining(c);
        const auto it = _connections.find(c.sock);
        auto owned = std::move(it->second);
        _connections.erase(it);
        return owned;
    }

    void _on_readable(int fd) {
        const auto it = _connections.find(fd);
        if (it == _connections.end()) return;
        GuardedConnection& c = *it->second;
        char buffer[16 * 1024];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) return _close(_unwatch(c));
        if (c.state == GuardedConnection::State::draining) {
            c.dropped += static_cast<size_t>(n);
            if (c.dropped >= LINGER_BYTES) _close(_unwatch(c));
            return;
        }
        c.pending.append(buffer, static_cast<size_t>(n));
        if (c.state == GuardedConnection::State::waiting)
            _begin_request(c);
        else
            _advance(c);
    }

    // The first bytes of a request have come.
    void _begin_request(GuardedConnection& c) {
        if (c.served > 0) c.started = Clock::now();
        c.state = GuardedConnection::State::head;
        _set_deadline(c, c.started + _limits.head_timeout);
        _advance(c);
    }

    void _advance(GuardedConnection& c) {
        if (c.state == GuardedConnection::State::head) {
            const size_t end = c.pending.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (c.pending.size() > _limits.max_head_bytes) _refuse(c, 431, "request head too large");
                return;
            }
            const std::string_view head(c.pending.data(), end + 2);
            if (end + 4 > _limits.max_head_bytes ||
                static_cast<size_t>(std::count(head.begin(), head.end(), '\n')) >
                    _limits.max_header_lines + 1)
                return _refuse(c, 431, "request head too large");
            const HeadVerdict verdict = check_request_head(head, _limits.max_body_bytes);
            if (verdict.status != 0) return _refuse(c, verdict.status, verdict.error);
            c.head_bytes = end + 4;
            c.content_length = verdict.content_length;
            c.state = GuardedConnection::State::body;
            _set_deadline(c, c.started + _limits.request_timeout);
        }
        if (c.state == GuardedConnection::State::body &&
            (c.content_length > SMALL_BODY_BYTES || c.pending.size() >= c.head_bytes + c.content_length)) {
            const std::string_view head(c.pending.data(), c.head_bytes);
            const bool stream = head.rfind("GET /stream/", 0) == 0 || head.rfind("HEAD /stream/", 0) == 0;
            auto owned = _unwatch(c);
            owned->state = GuardedConnection::State::serving;
            GuardedConnection* raw = owned.release();
            (stream ? _stream_pool : _pool).enqueue([this, raw, stream] {
                if (stream) yield_to_requests();
                std::unique_ptr<GuardedConnection> mine(raw);
                const auto served = _server._serve(*mine);
                give_back(std::move(mine), served);
            });
        }
    }

    void _refuse(GuardedConnection& c, int status, const std::string& message) {
        send_without_waiting(c.sock, error_answer(status, message));
        ::shutdown(c.sock, SHUT_WR);
        c.state = GuardedConnection::State::draining;
        c.pending.clear();
        ++_draining;
        _set_deadline(c, Clock::now() + LINGER_TIME);
    }

    void _expire() {
        const auto now = Clock::now();
        while (!_deadlines.empty() && _deadlines.begin()->first <= now) {
            GuardedConnection& c = *_connections.at(_deadlines.begin()->second);
            if (c.state == GuardedConnection::State::head || c.state == GuardedConnection::State::body)
                _refuse(c, 408, "the request did not arrive in time");
            else
                _close(_unwatch(c));
        }
    }

    GuardedHttpServer& _server;
    const RequestLimits _limits;
    httplib::ThreadPool _pool;
    httplib::ThreadPool _stream_pool; // GET and HEAD of /stream/
    int _epoll = -1;
    int _wake = -1;
    std::thread _thread;
    bool _shut = false;

    std::mutex _inbox_mutex;
    bool _stopping = false;
    std::vector<std::unique_ptr<GuardedConnection>> _inbox;

    std::mutex _caps_mutex;
    size_t _open = 0;
    std::unordered_map<std::string, size_t> _per_address;

    // The event thread's own.
    std::unordered_map<int, std::unique_ptr<GuardedConnection>> _connections;
    std::set<std::pair<Clock::time_point, int>> _deadlines;
    size_t _draining = 0;
};

GuardedHttpServer::GuardedHttpServer(RequestLimits limits) : _limits(limits) {
    new_task_queue = [this] {
        auto* reader = new HeadReader(*this, _limits);
        _reader = reader;
        return reader;
    };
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
    HeadReader* reader = _reader.load();
    if (!reader) {
        ::close(sock);
        return false;
    }
    reader->adopt(sock);
    return true;
}

GuardedHttpServer::Served GuardedHttpServer::_serve(GuardedConnection& c) {
    GuardedStream stream(c.sock, write_timeout_sec_, std::move(c.pending));
    stream.release(c.head_bytes, c.content_length, c.started + _limits.request_timeout);
    const bool last = c.served + 1 >= _limits.max_requests_per_connection || svr_sock_ == INVALID_SOCKET;
    bool connection_closed = false;
    const bool ok = process_request(stream, last, connection_closed, nullptr);
    ++c.served;
    if (!ok || connection_closed || last) return Served::close;
    if (stream.body_unread()) return Served::drain;
    c.pending = stream.take_pending();
    return Served::keep;
}

} // namespace tavrin::server
