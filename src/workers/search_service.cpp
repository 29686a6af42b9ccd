#include "workers/search_service.h"

#include <QThread>

#include <cstdio>

namespace tavrin {

SearchService::SearchService(LibraryManager::Options options, QObject* parent) : QObject(parent) {
    _worker = new SearchWorker(std::move(options));
    _thread = new QThread(this);
    _thread->setObjectName(QStringLiteral("search"));
    _worker->moveToThread(_thread);
    connect(_thread, &QThread::finished, _worker, &QObject::deleteLater);
    connect(_worker, &SearchWorker::finished, this, &SearchService::finished);
    connect(_worker, &SearchWorker::error, this, &SearchService::error);
    _thread->start();
}

SearchService::~SearchService() {
    shutdown(QDeadlineTimer(SHUTDOWN_MS));
}

void SearchService::request(const QString& query, int generation) {
    if (_worker && _thread && _thread->isRunning()) emit _worker->request(query, generation);
}

bool SearchService::running() const {
    return _thread && _thread->isRunning();
}

bool SearchService::shutdown(QDeadlineTimer deadline) {
    if (!_thread) return true;
    if (_worker) _worker->abort();
    _worker = nullptr; // deleted on its thread when the thread ends
    _thread->quit();
    if (_thread->wait(deadline)) {
        delete _thread;
        _thread = nullptr;
        return true;
    }
    // The abort cancelled any request to the server, so only reading a very large cache file
    // can outlast the deadline. The thread is let go: it deletes itself (and its worker, which
    // owns everything it touches) when it ends.
    std::printf("Search thread did not stop in time\n");
    std::fflush(stdout);
    _thread->setParent(nullptr);
    connect(_thread, &QThread::finished, _thread, &QObject::deleteLater);
    _thread = nullptr;
    return false;
}

} // namespace tavrin
