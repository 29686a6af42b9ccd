#pragma once

// Tavrin as a media player of the Linux desktop: the MPRIS 2 interfaces
// (org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player) on the session bus, under the
// name "org.mpris.MediaPlayer2.tavrin" (with ".instance<pid>" when another Tavrin holds it).
// The desktop's panel widgets, its lock screen and playerctl read the playing track, its cover
// and position from it, and control playback through it.
//
// The service follows the player through its signals and acts only through the player's public
// operations. Whatever arrives over the bus is outside input: a position outside the track, a
// volume that is no number, a stale track id are clamped or refused as MPRIS says. Property
// changes are announced with PropertiesChanged, once per turn of the event loop and only for
// values that really changed; a jump of the position is announced with Seeked.
//
// The service has its own bus connection, so two windows of one process never share an object
// path; stop() (also run by the destructor) takes the name and the object off the bus.

#include "core/library/records.h"
#include "integrations/media_keys/media_keys_handler.h"
#include "integrations/mpris/now_playing.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

namespace tavrin {

class CoverProvider;
class MprisPlayerAdaptor;
class PlayerController;

class MprisService : public QObject {
    Q_OBJECT
public:
    inline static const QString SERVICE_NAME = QStringLiteral("org.mpris.MediaPlayer2.tavrin");
    inline static const QString OBJECT_PATH = QStringLiteral("/org/mpris/MediaPlayer2");
    inline static const QString NO_TRACK = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
    // The size covers are cut to for the desktop (a square, no rounded corners).
    static constexpr int ART_SIZE = 512;
    // A position report this far from where playback should be is a seek.
    static constexpr qint64 SEEK_JUMP_MS = 1500;

    struct Options {
        QString service_name = SERVICE_NAME;
        QString identity = QStringLiteral("Tavrin");
        QString desktop_entry = QStringLiteral("org.tavrin.Tavrin");
        DescribeNowPlaying describe;     // default: describe_now_playing
        CoverProvider* covers = nullptr; // none: no cover for the desktop
    };

    MprisService(PlayerController* player, Options options, QObject* parent = nullptr);
    ~MprisService() override;

    // Connects to the session bus, exports the object and takes the name. False with the reason
    // when there is no session bus or the name cannot be had.
    bool start(QString* error = nullptr);
    void stop();
    bool registered() const { return !_bus_name.isEmpty(); }
    // The name the service holds on the bus; empty while it holds none.
    const QString& bus_name() const { return _bus_name; }

    // With media keys heard by a global listener, a transport call that repeats the press the
    // listener has already handled does nothing.
    void set_media_keys(MediaKeysHandler* keys) { _keys = keys; }

    // --- org.mpris.MediaPlayer2, for its adaptor ---
    const QString& identity() const { return _options.identity; }
    const QString& desktop_entry() const { return _options.desktop_entry; }
    void raise() { emit raise_requested(); }

    // --- org.mpris.MediaPlayer2.Player, for its adaptor ---
    QString playback_status() const;
    QString loop_status() const;
    void set_loop_status(const QString& status);
    bool shuffle() const;
    void set_shuffle(bool on);
    QVariantMap metadata() const;
    double volume() const;
    void set_volume(double volume);
    qlonglong position_us() const;
    void set_rate(double rate);
    bool can_play() const;
    bool can_go_next() const;
    bool can_go_previous() const;
    bool can_seek() const;
    void next();
    void previous();
    void pause();
    void play_pause();
    void stop_playback();
    void play();
    void seek(qlonglong offset_us);
    void set_position(const QString& track_id, qlonglong position_us);

    // The object path that names the playing track.
    QString track_id() const { return _track_id; }
    // The cover file shown to the desktop; empty while there is none.
    QString art_file() const { return _art_file; }

signals:
    // The desktop asked to bring the window to the front.
    void raise_requested();
    // A PropertiesChanged signal went out with these properties.
    void announced(const QStringList& properties);

private:
    void _on_track_changed(const TrackPtr& track, const ArtistPtr& artist, const AlbumPtr& album);
    void _on_position_changed(qint64 position_ms);
    void _fetch_art();
    void _set_art(const QString& file);
    void _schedule_announce();
    void _announce();
    QVariantMap _properties() const;
    void _seek_to(qint64 position_ms);
    void _rebase(qint64 position_ms);
    bool _take_press(MediaKey key);
    qint64 _duration_ms() const;

    PlayerController* _player;
    Options _options;
    QPointer<MediaKeysHandler> _keys;
    QString _connection_name;
    QString _bus_name;
    QObject* _object = nullptr; // carries the two adaptors
    MprisPlayerAdaptor* _player_adaptor = nullptr;

    TrackPtr _track;
    NowPlaying _now;
    QString _track_id = NO_TRACK;
    QString _art_file;

    QVariantMap _announced_values;
    bool _announce_scheduled = false;

    // Where the position should be now: the last report, moved on while playing.
    QElapsedTimer _clock;
    bool _has_base = false;
    qint64 _base_position = 0;
    qint64 _base_time = 0;
    bool _base_playing = false;
};

} // namespace tavrin
