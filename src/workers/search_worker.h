#pragma once

// The search thread's worker. It lives on its own QThread for the whole life of the main window
// and answers each request with the ranked hits of its own LibraryManager, numbered with the
// request's generation so that the window can drop answers to queries it has moved past.
//
// Its library is its own copy, loaded at the first request (the process-wide snapshot when the
// window's refresh has published one, else the cache file and the server), so a search typed
// before the window's first refresh ends is still answered, and searching never waits for the
// window's manager.

#include "core/library/library_manager.h"
#include "core/library/search_result.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tavrin {

using SearchResults = std::vector<SearchResult>;

class SearchWorker : public QObject {
    Q_OBJECT
public:
    // `options` name the server and the cache file of the worker's library.
    explicit SearchWorker(LibraryManager::Options options, QObject* parent = nullptr);
    ~SearchWorker() override;

    // Safe from any thread. Once set, the worker searches no more: every request is answered at
    // once with no results, and a load of the library from the server under way is cancelled.
    void abort() {
        _abort.store(true);
        _cancel->cancel();
    }
    bool aborted() const { return _abort.load(); }

public slots:
    // Accepts a request on the worker's thread.
    void search(const QString& query, int generation);

signals:
    // Emitting `request` from another thread queues a `search` on the worker's thread.
    void request(const QString& query, int generation);
    void finished(const tavrin::SearchResults& results, int generation);
    void error(const QString& message, int generation);

private:
    void _run_next();

    net::CancelPtr _cancel = net::CancelToken::make();
    LibraryManager::Options _options;
    std::unique_ptr<LibraryManager> _lib;
    std::atomic_bool _abort{false};
    bool _busy = false;
    bool _run_posted = false;
    std::optional<std::pair<QString, int>> _latest;
};

} // namespace tavrin
