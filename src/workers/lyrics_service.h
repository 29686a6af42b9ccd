#pragma once

// The lyrics of the tracks the listener looks at, fetched on a thread of the service's own (see
// LyricsFetcher for the sources and the disk cache). A request replaces one that has not started
// yet, so skipping through tracks asks only for the one stood on. Answers come back through
// `answered` on the owner's thread, and the settled ones stay at hand in memory for the session
// (a view opened again shows them at once). shutdown() cancels the request under way and joins
// the thread within its deadline.

#include "workers/lyrics_fetcher.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

namespace tavrin {

class SettingsStore;

class LyricsService : public QObject {
    Q_OBJECT
public:
    static constexpr int SHUTDOWN_MS = 300;
    static constexpr int KEPT_IN_MEMORY = 64;

    // The setting that allows LRCLIB (a flag, off when absent).
    static constexpr const char* LRCLIB_SETTING = "lyrics_lrclib";

    // `settings`: where the listener's choice of LRCLIB is read at each request; null: off
    // unless set_lrclib_enabled says otherwise.
    LyricsService(LyricsFetcher::Options options, SettingsStore* settings, QObject* parent = nullptr);
    // Shuts down with SHUTDOWN_MS when the owner has not done it.
    ~LyricsService() override;

    // LRCLIB is asked only while this is on (the listener's choice; off by default).
    void set_lrclib_enabled(bool on);
    bool lrclib_enabled() const;

    // The settled answer for the track, if one came this session.
    std::optional<LyricsAnswer> at_hand(const QString& key);
    // Asks for the track's lyrics; ignored after shutdown.
    void request(const LyricsQuery& query);

    // True when the thread ended in time (or never ran).
    bool shutdown(QDeadlineTimer deadline);

signals:
    void answered(const tavrin::LyricsAnswer& answer);

private:
    struct Shared;
    void _on_answer(const LyricsAnswer& answer);

    std::shared_ptr<Shared> _shared;
    SettingsStore* _settings;
    QHash<QString, LyricsAnswer> _kept;
    QStringList _kept_order; // oldest first
    bool _shut_down = false;
};

} // namespace tavrin

Q_DECLARE_METATYPE(tavrin::LyricsAnswer)
