#pragma once

// A small HTTP server of the tests, for answers the reference server never gives (error
// statuses, empty bodies, slow answers). A real socket on 127.0.0.1 at a port the system picks;
// it stops when the object goes.

#include <httplib.h>

#include <QString>

#include <thread>

namespace tavrin::test {

class HttpTestServer {
public:
    HttpTestServer() = default;
    ~HttpTestServer() { stop(); }
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // Register routes on this before start().
    httplib::Server& server() { return _server; }

    // Binds and starts serving on a thread of its own. False when no port could be bound.
    bool start();
    void stop();

    int port() const { return _port; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }

private:
    httplib::Server _server;
    std::thread _thread;
    int _port = -1;
};

} // namespace tavrin::test
