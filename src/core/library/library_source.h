#pragma once

// Where the library's catalogue comes from. The library manager asks its source for the whole
// catalogue and keeps, caches and indexes what it gets; how a kind of server lists its artists,
// albums and tracks is the source's business alone.

#include "core/library/records.h"
#include "core/net/cancel_token.h"
#include "core/net/server_connection.h"

namespace tavrin {

class LibrarySource {
public:
    virtual ~LibrarySource() = default;
    // The catalogue, sanitised; empty when the server cannot be reached, refuses or answers
    // with something that is not a library. `cancel` ends the request under way. Runs on any
    // thread.
    virtual ArtistList fetch(const net::CancelPtr& cancel) const = 0;
    // True when the server says its catalogue has not changed since the last `fetch` (of this
    // run or, through a stamp kept on disk, of an earlier one): the refresh is skipped. False
    // when it cannot tell.
    virtual bool unchanged(const net::CancelPtr&) const { return false; }
};

// The Tavrin server's "/music/library": the whole catalogue in one JSON answer.
class TavrinLibrarySource final : public LibrarySource {
public:
    static constexpr double TIMEOUT_S = 8.0;

    explicit TavrinLibrarySource(ServerConnectionPtr server) : _server(std::move(server)) {}
    ArtistList fetch(const net::CancelPtr& cancel) const override;

private:
    ServerConnectionPtr _server;
};

} // namespace tavrin
