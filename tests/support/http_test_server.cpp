/*
 * Runs an httplib server on its own thread after binding a system-chosen port on 127.0.0.1. stop
 * joins that thread only when start launched it.
 */
#include "support/http_test_server.h"

#include <chrono>

namespace tavrin::test {

bool HttpTestServer::start() {
    _port = _server.bind_to_any_port("127.0.0.1");
    if (_port <= 0) return false;
    _thread = std::thread([this] { _server.listen_after_bind(); });
    // Polls in 1 ms steps, for about two seconds at most, so requests made right after start find
    // the server running.
    for (int i = 0; i < 2000 && !_server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void HttpTestServer::stop() {
    if (_thread.joinable()) {
        _server.stop();
        _thread.join();
    }
}

} // namespace tavrin::test
