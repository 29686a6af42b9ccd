#pragma once

// Loading the library off the interface thread.
//
// Reading a large cache file and indexing it takes a noticeable fraction of a second, and the
// server's answer longer. The window calls start_background_load, shows itself at once and
// fills in when each step reports back on its own thread.

#include "core/library/library_manager.h"

#include <functional>
#include <memory>

class QObject;

namespace tavrin {

// The steps of a background load and whom they report to. The callbacks run on the thread of
// the context object given to start_background_load, from its event loop.
struct BackgroundLoad {
    // First read the cache file, index it and publish it into the manager (prefill_from_cache).
    bool prefill = true;
    // Then ask the server (refresh_from_network).
    bool refresh = true;
    // After the prefill: whether the cache file held a library, now published.
    std::function<void(bool has_library)> prefilled;
    // After the refresh: the manager's library, the server's new one or, when the server was
    // down or answered badly, the one it had.
    std::function<void(const ArtistList& library)> refreshed;
};

// Runs the steps in order on one plain background thread that holds the manager and is never
// joined. A report whose context object is gone by then is dropped. A step that throws prints
// "Library refresh error: {e}" and still reports, with the library as it was.
void start_background_load(std::shared_ptr<LibraryManager> manager, QObject* context, BackgroundLoad load);

} // namespace tavrin
