#pragma once

// Helpers for the server tests: an HTTP client for a running server and JSON replies.

#include "support/server_process.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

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

} // namespace tavrin::test
