#include "workers/search_worker.h"

#include "core/text/unicode_text.h"

#include <QMetaObject>

#include <exception>

namespace tavrin {

SearchWorker::SearchWorker(LibraryManager::Options options, QObject* parent)
    : QObject(parent), _options(std::move(options)) {
    _options.cancel = _cancel;
    connect(this, &SearchWorker::request, this, &SearchWorker::search);
}

SearchWorker::~SearchWorker() = default;

void SearchWorker::search(const QString& query, int generation) {
    if (aborted()) {
        emit finished({}, generation);
        return;
    }
    _latest = std::make_pair(query, generation);
    if (_busy || _run_posted) return;
    // The run goes behind the requests already queued on this thread, so that keys typed while a
    // search (or the first load) ran collapse into one search of the newest query; the older
    // ones would only be dropped by the window.
    _run_posted = true;
    QMetaObject::invokeMethod(this, &SearchWorker::_run_next, Qt::QueuedConnection);
}

void SearchWorker::_run_next() {
    _run_posted = false;
    if (aborted() || !_latest) return;
    _busy = true;
    const auto [query, generation] = std::move(*_latest);
    _latest.reset();
    try {
        if (!_lib) {
            _lib = std::make_unique<LibraryManager>(_options);
            try {
                _lib->load_library();
            } catch (...) {
                // A library that cannot be loaded leaves the worker with an empty one: every
                // search then finds nothing.
            }
        }
        const QString trimmed = strip_unicode_space(query);
        emit finished(trimmed.isEmpty() ? SearchResults{} : _lib->fast_search(trimmed), generation);
    } catch (const std::exception& e) {
        emit error(QString::fromUtf8(e.what()), generation);
    } catch (...) {
        emit error(QStringLiteral("unknown error"), generation);
    }
    _busy = false;
    if (_latest && !aborted()) _run_next();
}

} // namespace tavrin
