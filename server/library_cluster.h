#pragma once

// The library of servers that share one PostgreSQL database and one music folder. One of them
// scans: the one holding a session advisory lock, which PostgreSQL frees the moment that
// server's connection goes (it stops, dies or loses its network), and which the others try to
// take every second. The scanner stores each library it publishes in the database and sends a
// notification in the same transaction; the others LISTEN and serve the stored library, so that
// every server answers the same library without scanning the folder itself.

#include "server/postgres_database.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tavrin::server {

class LibraryCluster {
public:
    struct Hooks {
        // Called once, on the cluster's thread, when this server is elected to scan.
        std::function<void()> become_scanner;
        // A library another server published (its JSON text), on the cluster's thread.
        std::function<void(std::string body)> adopt;
    };

    LibraryCluster(std::string url, Hooks hooks);
    ~LibraryCluster(); // stops the thread within a second; the lock goes with its connection
    LibraryCluster(const LibraryCluster&) = delete;
    LibraryCluster& operator=(const LibraryCluster&) = delete;

    // Makes the table the library is stored in. False with a reason on failure.
    static bool prepare(SqlDatabase& db, std::string& error);
    // Stores a library this server scanned and tells the others; from the scan thread.
    static bool publish(SqlDatabase& db, const std::string& body);

    void start();
    bool is_scanner() const { return _scanner; }

private:
    void _run();
    void _load_latest(PgSession& session);

    const std::string _url;
    const Hooks _hooks;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _scanner{false};
    long long _adopted_version = -1;
    std::thread _thread;
};

} // namespace tavrin::server
