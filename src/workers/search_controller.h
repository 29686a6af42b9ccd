#pragma once

// Search as you type: the text goes out once typing pauses, numbered, to the search thread;
// only the answer to the newest query comes back out. Blank text is no query: it says `cleared`
// at once. stop() ends it for good (the session is closing): nothing is sent after it.

#include "workers/search_worker.h"

#include <QObject>
#include <QString>

class QTimer;

namespace tavrin {

class SearchService;

class SearchController : public QObject {
    Q_OBJECT
public:
    // The pause in typing that sends the text.
    static constexpr int PAUSE_MS = 280;

    explicit SearchController(SearchService* service, QObject* parent = nullptr);

    // The text typed so far; sent once typing pauses.
    void set_text(const QString& text);
    // Sends the text now, as the end of the pause would.
    void send();
    void stop();

    // A query waits for the pause to end.
    bool pending() const;
    // The number of the newest query sent (0 before the first).
    int generation() const { return _generation; }

signals:
    // A query went out; its answer comes through `answered` or `failed`.
    void started(const QString& query);
    void answered(const tavrin::SearchResults& results);
    void failed(const QString& message);
    // The text became blank.
    void cleared();

private:
    void _on_finished(const SearchResults& results, int generation);
    void _on_error(const QString& message, int generation);

    SearchService* _service;
    QTimer* _pause;
    QString _text;
    int _generation = 0;
    bool _stopped = false;
};

} // namespace tavrin
