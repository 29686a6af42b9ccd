#pragma once

// The desktop's ways to control playback, owned in one place: the MPRIS service on the session
// bus (the panel widgets, the lock screen, playerctl) and, where the session has a global
// keyboard listener and the user wants it, the media keys. The service starts with the owner;
// the media keys when the owner is asked to. shutdown() (also run by the destructor) stops the
// listener and takes the service off the bus.

#include "integrations/media_keys/media_keys_handler.h"
#include "integrations/mpris/mpris_service.h"

#include <QObject>

namespace tavrin {

class CoverProvider;
class PlayerController;

class DesktopMediaControls : public QObject {
    Q_OBJECT
public:
    struct Options {
        MprisService::Options mpris;
        MediaKeysHandler::Options keys;
    };

    DesktopMediaControls(PlayerController* player, Options options, QObject* parent = nullptr);
    ~DesktopMediaControls() override;

    // Creates the media-key handler and starts its listener; the handler, which stays (without
    // keys) when its listener could not start.
    MediaKeysHandler* setup_media_keys();
    MediaKeysHandler* media_keys() const { return _keys; }
    MprisService* mpris() const { return _mpris; }

    void shutdown();

signals:
    // The desktop asked to bring the window to the front.
    void raise_requested();

private:
    PlayerController* _player;
    Options _options;
    MprisService* _mpris = nullptr;
    MediaKeysHandler* _keys = nullptr;
};

} // namespace tavrin
