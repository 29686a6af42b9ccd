#include "integrations/mpris/mpris_adaptors.h"

#include "integrations/mpris/mpris_service.h"

namespace tavrin {

MprisRootAdaptor::MprisRootAdaptor(MprisService* service, QObject* object)
    : QDBusAbstractAdaptor(object), _service(service) {}

QString MprisRootAdaptor::identity() const {
    return _service->identity();
}
QString MprisRootAdaptor::desktop_entry() const {
    return _service->desktop_entry();
}
void MprisRootAdaptor::Raise() {
    _service->raise();
}

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService* service, QObject* object)
    : QDBusAbstractAdaptor(object), _service(service) {}

QString MprisPlayerAdaptor::playback_status() const {
    return _service->playback_status();
}
QString MprisPlayerAdaptor::loop_status() const {
    return _service->loop_status();
}
void MprisPlayerAdaptor::set_loop_status(const QString& status) {
    _service->set_loop_status(status);
}
void MprisPlayerAdaptor::set_rate(double rate) {
    _service->set_rate(rate);
}
bool MprisPlayerAdaptor::shuffle() const {
    return _service->shuffle();
}
void MprisPlayerAdaptor::set_shuffle(bool on) {
    _service->set_shuffle(on);
}
QVariantMap MprisPlayerAdaptor::metadata() const {
    return _service->metadata();
}
double MprisPlayerAdaptor::volume() const {
    return _service->volume();
}
void MprisPlayerAdaptor::set_volume(double volume) {
    _service->set_volume(volume);
}
qlonglong MprisPlayerAdaptor::position() const {
    return _service->position_us();
}
bool MprisPlayerAdaptor::can_go_next() const {
    return _service->can_go_next();
}
bool MprisPlayerAdaptor::can_go_previous() const {
    return _service->can_go_previous();
}
bool MprisPlayerAdaptor::can_play() const {
    return _service->can_play();
}
bool MprisPlayerAdaptor::can_seek() const {
    return _service->can_seek();
}
void MprisPlayerAdaptor::Next() {
    _service->next();
}
void MprisPlayerAdaptor::Previous() {
    _service->previous();
}
void MprisPlayerAdaptor::Pause() {
    _service->pause();
}
void MprisPlayerAdaptor::PlayPause() {
    _service->play_pause();
}
void MprisPlayerAdaptor::Stop() {
    _service->stop_playback();
}
void MprisPlayerAdaptor::Play() {
    _service->play();
}
void MprisPlayerAdaptor::Seek(qlonglong Offset) {
    _service->seek(Offset);
}
void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath& TrackId, qlonglong Position) {
    _service->set_position(TrackId.path(), Position);
}

} // namespace tavrin
