#include "workers/search_controller.h"

#include "core/text/unicode_text.h"
#include "workers/search_service.h"

#include <QTimer>

namespace tavrin {

SearchController::SearchController(SearchService* service, QObject* parent)
    : QObject(parent), _service(service), _pause(new QTimer(this)) {
    _pause->setSingleShot(true);
    _pause->setInterval(PAUSE_MS);
    connect(_pause, &QTimer::timeout, this, &SearchController::send);
    connect(_service, &SearchService::finished, this, &SearchController::_on_finished);
    connect(_service, &SearchService::error, this, &SearchController::_on_error);
}

void SearchController::set_text(const QString& text) {
    _text = text;
    _pause->stop();
    if (_stopped) return;
    if (!strip_unicode_space(text).isEmpty()) {
        _pause->start();
        return;
    }
    emit cleared();
}

void SearchController::send() {
    _pause->stop();
    const QString query = strip_unicode_space(_text);
    if (query.isEmpty() || _stopped || !_service->running()) return;
    ++_generation;
    emit started(query);
    _service->request(query, _generation);
}

void SearchController::stop() {
    _stopped = true;
    _pause->stop();
}

bool SearchController::pending() const {
    return _pause->isActive();
}

void SearchController::_on_finished(const SearchResults& results, int generation) {
    if (generation == _generation && !_stopped) emit answered(results);
}

void SearchController::_on_error(const QString& message, int generation) {
    if (generation == _generation && !_stopped) emit failed(message);
}

} // namespace tavrin
