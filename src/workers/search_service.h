#pragma once

// The search thread and its worker, owned together. Requests go in numbered by generation;
// answers come back on the owner's thread through `finished` and `error`. shutdown() aborts
// the worker (a load of the library from the server under way is cancelled) and joins the
// thread within its deadline.

#include "core/library/library_manager.h"
#include "workers/search_worker.h"

#include <QDeadlineTimer>
#include <QObject>

class QThread;

namespace tavrin {

class SearchService : public QObject {
    Q_OBJECT
public:
    static constexpr int SHUTDOWN_MS = 500;

    explicit SearchService(LibraryManager::Options options, QObject* parent = nullptr);
    // Shuts down with SHUTDOWN_MS when the owner has not done it.
    ~SearchService() override;

    // Queues a search on the worker's thread; ignored after shutdown.
    void request(const QString& query, int generation);
    // True when the thread ended (or was never running).
    bool shutdown(QDeadlineTimer deadline);
    bool running() const;
    SearchWorker* worker() const { return _worker; }

signals:
    void finished(const tavrin::SearchResults& results, int generation);
    void error(const QString& message, int generation);

private:
    QThread* _thread = nullptr;
    SearchWorker* _worker = nullptr;
};

} // namespace tavrin
