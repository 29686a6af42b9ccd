/*
 * Creates the MPRIS service at construction and the media-key handler on demand, both as Qt
 * children of this object so they are deleted with it. The service's raise request is forwarded as
 * this object's own signal.
 */
#include "integrations/desktop_media_controls.h"

#include <cstdio>

namespace tavrin {

DesktopMediaControls::DesktopMediaControls(PlayerController* player, Options options, QObject* parent)
    : QObject(parent), _player(player), _options(std::move(options)) {
    _mpris = new MprisService(_player, _options.mpris, this);
    connect(_mpris, &MprisService::raise_requested, this, &DesktopMediaControls::raise_requested);
    QString error;
    if (!_mpris->start(&error)) {
        // A failed start is only printed; the object stays usable without MPRIS.
        std::printf("MPRIS недоступен: %s\n", error.toUtf8().constData());
        std::fflush(stdout);
    }
}

DesktopMediaControls::~DesktopMediaControls() {
    shutdown();
}

MediaKeysHandler* DesktopMediaControls::setup_media_keys() {
    if (!_keys) {
        _keys = new MediaKeysHandler(_player, _options.keys, this);
        _mpris->set_media_keys(_keys);
    }
    // The handler is created once, but every call reruns its setup.
    _keys->setup_media_keys();
    return _keys;
}

void DesktopMediaControls::shutdown() {
    if (_keys) _keys->stop_listener();
    _mpris->stop();
}

} // namespace tavrin
