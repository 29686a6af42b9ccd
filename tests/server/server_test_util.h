#pragma once

// Helpers for the server tests: an HTTP client for a running server and JSON replies.

#include "support/server_process.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace tavrin::test {

struct Reply {
    int status = -1; // -1: no answer at all
    std::string raw;
    nlohmann::ordered_json json; // discarded when the body is not JSON
    httplib::Headers headers;

    std::string header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    bool is_json_error() const {
        return json.is_object() && json.contains("error") && json["error"].is_string();
    }
};

inline Reply to_reply(const httplib::Result& r) {
    Reply reply;
    if (!r) return reply;
    reply.status = r->status;
    reply.raw = r->body;
    reply.headers = r->headers;
    reply.json = nlohmann::ordered_json::parse(r->body, nullptr, false);
    return reply;
}

inline std::unique_ptr<httplib::Client> make_client(const ServerProcess& server) {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", server.port());
    client->set_connection_timeout(5);
    client->set_read_timeout(30);
    return client;
}

inline Reply get(httplib::Client& client, const std::string& path, const httplib::Headers& headers = {}) {
    return to_reply(client.Get(path.c_str(), headers));
}

inline Reply post_raw(httplib::Client& client, const std::string& path, const std::string& body) {
    return to_reply(client.Post(path.c_str(), body, "application/json"));
}

inline Reply post(httplib::Client& client, const std::string& path, const nlohmann::ordered_json& body) {
    return post_raw(client, path, body.dump());
}

inline bool write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray to_bytes(const std::string& s) {
    return QByteArray(s.data(), qsizetype(s.size()));
}

// Lower-case hex SHA-1 of the text's bytes: album ids and the keys of short cover links.
inline std::string sha1_hex(const std::string& text) {
    return QCryptographicHash::hash(to_bytes(text), QCryptographicHash::Sha1).toHex().toStdString();
}

// A plain TCP connection to the server on 127.0.0.1, for requests that no HTTP client would
// send. Every wait is bounded; the socket closes with the object.
class RawConnection {
public:
    // `from`: the loopback address the connection comes from (any of 127.0.0.0/8), to stand for
    // another client. `receive_buffer`: a small receive buffer in bytes, for a client that
    // reads slowly (0: the system's).
    explicit RawConnection(int port, const char* from = nullptr, int receive_buffer = 0) {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (_fd >= 0 && receive_buffer > 0)
            ::setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        if (_fd >= 0 && from) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &local.sin_addr);
            if (::bind(_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                ::close(_fd);
                _fd = -1;
            }
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (_fd >= 0 && ::connect(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(_fd);
            _fd = -1;
        }
    }
    ~RawConnection() {
        if (_fd >= 0) ::close(_fd);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return _fd >= 0; }
    // False once the server has closed its side (or on any error).
    bool send(const std::string& bytes) {
        size_t done = 0;
        while (_fd >= 0 && done < bytes.size()) {
            const ssize_t n = ::send(_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += size_t(n);
        }
        return _fd >= 0;
    }
    // Tells the server that nothing more comes.
    void finish_sending() {
        if (_fd >= 0) ::shutdown(_fd, SHUT_WR);
    }
    // True while the server has neither answered nor closed the connection.
    bool silent() const {
        pollfd p{_fd, POLLIN, 0};
        return _fd >= 0 && ::poll(&p, 1, 0) == 0;
    }
    // Everything the server sends until it closes the connection, `timeout_ms` pass or (when
    // given) `enough` bytes have come.
    std::string read_all(int timeout_ms, bool* closed = nullptr, size_t enough = SIZE_MAX) {
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        if (closed) *closed = false;
        while (_fd >= 0 && out.size() < enough) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) break;
            pollfd p{_fd, POLLIN, 0};
            if (::poll(&p, 1, int(left)) <= 0) continue;
            char buffer[65536];
            const ssize_t n = ::recv(_fd, buffer, std::min(sizeof buffer, enough - out.size()), 0);
            if (n <= 0) {
                if (closed) *closed = true;
                break;
            }
            out.append(buffer, size_t(n));
        }
        return out;
    }

private:
    int _fd = -1;
};

// Sends raw bytes on a fresh connection and returns all that comes back within the time.
inline std::string raw_exchange(int port, const std::string& bytes, int timeout_ms = 5000) {
    RawConnection c(port);
    c.send(bytes);
    return c.read_all(timeout_ms);
}

// The status of the first answer in raw response bytes; -1 when there is none.
inline int raw_status(const std::string& response) {
    if (response.rfind("HTTP/1.1 ", 0) != 0 || response.size() < 12) return -1;
    return std::stoi(response.substr(9, 3));
}

} // namespace tavrin::test
