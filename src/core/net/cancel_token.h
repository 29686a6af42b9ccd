#pragma once

// Cancelling HTTP requests from another thread.
//
// An owner that must stop a worker within a deadline cannot wait out a request to a server
// that accepted the connection and never answers: the read time-out is several seconds. The
// owner cancels the worker's token instead. Requests under a cancelled token fail at once with
// the error "cancelled", including one that is connecting or waiting for data at that moment
// (its socket is shut down, which wakes the waiting thread), and every later one.
//
// cancel() never blocks on a request: it only shuts sockets down under the token's own lock.

#include <memory>
#include <mutex>
#include <vector>

namespace tavrin::net {

class CancelToken {
public:
    CancelToken() = default;
    ~CancelToken();
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    static std::shared_ptr<CancelToken> make() { return std::make_shared<CancelToken>(); }

    // Safe from any thread, any number of times.
    void cancel();
    bool cancelled() const;

    // For the HTTP module. A socket is adopted right after it is created, before it connects:
    // the token keeps a duplicate of its descriptor, so that cancel() shuts down this socket and
    // never another one that happens to reuse the number after the request closed it. When the
    // token is already cancelled, the socket is replaced by a descriptor that is no socket, so
    // its connect fails at once. Returns the duplicate (or -1) for _release.
    int _adopt(int socket);
    void _release(int duplicate);

private:
    mutable std::mutex _lock;
    bool _cancelled = false;
    std::vector<int> _watched;
};

using CancelPtr = std::shared_ptr<CancelToken>;

} // namespace tavrin::net
