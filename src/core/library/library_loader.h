#pragma once

// Loading the library off the interface thread, owned by the window.
//
// Reading a large cache file and indexing it takes a noticeable fraction of a second, and the
// server's answer longer. The window starts a load, shows itself at once and fills in when each
// step reports back. Every load has a generation: starting a new one (after the caches were
// cleared, say) cancels the request of the one before and stops it from publishing, so an
// older load that ends last can neither replace the newer library nor report a second time.
// shutdown() cancels what runs and joins the threads within a deadline.

#include "core/library/library_manager.h"
#include "core/net/cancel_token.h"

#include <QDeadlineTimer>
#include <QObject>

#include <memory>
#include <vector>

class QThread;

namespace tavrin {

class ResultHandoff;

class LibraryLoader : public QObject {
    Q_OBJECT
public:
    static constexpr int SHUTDOWN_MS = 2000;

    explicit LibraryLoader(std::shared_ptr<LibraryManager> manager, QObject* parent = nullptr);
    // Shuts down with SHUTDOWN_MS when the owner has not done it.
    ~LibraryLoader() override;

    // Reads the cache file (with `prefill`), then asks the server (with `refresh`), on a thread
    // of its own. Returns the load's generation; 0 after shutdown.
    quint64 start(bool prefill = true, bool refresh = true);
    quint64 generation() const { return _generation; }
    // A load of the current generation is under way.
    bool busy() const { return _busy; }
    // Threads still running, superseded loads included.
    int threads() const;

    // Cancels every load and waits for their threads until `deadline`. True when all ended.
    bool shutdown(QDeadlineTimer deadline);

signals:
    // After the prefill: whether the cache file held a library, now published.
    void prefilled(bool has_library, quint64 generation);
    // After the refresh: the manager's library, the server's new one or, when the server was
    // down or answered badly, the one it had. Once per load, and only for the newest load.
    void refreshed(const tavrin::ArtistList& library, quint64 generation);

private:
    struct Load;
    void _reap();

    std::shared_ptr<LibraryManager> _manager;
    std::shared_ptr<ResultHandoff> _handoff;
    std::vector<std::shared_ptr<Load>> _loads;
    quint64 _generation = 0;
    bool _busy = false;
    bool _shut_down = false;
};

} // namespace tavrin
