#include "core/player/track_duration_worker.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>

namespace tavrin {

TrackDurationWorker::TrackDurationWorker(const QStringList& urls, QObject* parent, int timeout_ms)
    : QObject(parent), _queue(urls.begin(), urls.end()) {
    _timeout = new QTimer(this);
    _timeout->setSingleShot(true);
    _timeout->setInterval(timeout_ms);
    connect(_timeout, &QTimer::timeout, this, &TrackDurationWorker::_skip_current);
}

TrackDurationWorker::~TrackDurationWorker() {
    stop();
}

void TrackDurationWorker::start() {
    _advance();
}

void TrackDurationWorker::_advance() {
    if (_stopped) return;
    if (_queue.empty()) {
        emit finished();
        return;
    }
    _current_url = _queue.front();
    _queue.pop_front();
    const QUrl url(_current_url);
    if (!url.isValid() || url.isEmpty()) {
        _current_url.clear();
        _advance_later();
        return;
    }
    // A player of its own for each URL: the backend can report an error of a stream after the
    // next one was set (a missing file reports more than one), which would end the next probe
    // early if the player were shared.
    _release_player();
    _player = new QMediaPlayer(this);
    auto* output = new QAudioOutput(_player);
    output->setMuted(true);
    output->setVolume(0.0f);
    _player->setAudioOutput(output);
    connect(_player, &QMediaPlayer::durationChanged, this, &TrackDurationWorker::_on_duration_changed);
    connect(_player, &QMediaPlayer::errorOccurred, this, &TrackDurationWorker::_skip_current);
    _player->setSource(url);
    _player->play();
    _timeout->start();
}

void TrackDurationWorker::_release_player() {
    if (!_player) return;
    disconnect(_player, nullptr, this, nullptr);
    _player->stop();
    _player->setSource(QUrl());
    _player->deleteLater();
    _player = nullptr;
}

// On the next turn of the event loop, so that the player's own signal handling completes first.
void TrackDurationWorker::_advance_later() {
    QTimer::singleShot(0, this, &TrackDurationWorker::_advance);
}

void TrackDurationWorker::_on_duration_changed(qint64 milliseconds) {
    // The player reports 0 when a source is set; only a positive length is a result.
    if (_stopped || _current_url.isEmpty() || milliseconds <= 0) return;
    emit duration_ready(_current_url, int(milliseconds));
    _finish_current();
}

void TrackDurationWorker::_skip_current() {
    if (_stopped || _current_url.isEmpty()) return;
    _finish_current();
}

void TrackDurationWorker::_finish_current() {
    _timeout->stop();
    _current_url.clear();
    _release_player();
    _advance_later();
}

void TrackDurationWorker::stop() {
    if (_stopped) return;
    _stopped = true;
    _timeout->stop();
    _release_player();
}

} // namespace tavrin
