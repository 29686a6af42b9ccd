#pragma once

// Listens waiting for one service, oldest first, kept in a file so that none is lost to a crash
// or a service that is away for days. Each change is written at once, through a temporary file
// renamed over the old one: listens come minutes apart, and a listen the program reported must
// still be there after it dies. Entries the file holds that are not listens are dropped on load.

#include "core/history/listen.h"

#include <QString>

#include <deque>
#include <vector>

namespace tavrin {

class ListenQueue {
public:
    // `file` empty: kept in memory only.
    explicit ListenQueue(QString file);

    void push(Listen listen);
    // Up to `count` listens from the front.
    std::vector<Listen> front(size_t count) const;
    // Removes up to `count` listens from the front (sent, or refused for good).
    void pop(size_t count);
    size_t size() const { return _listens.size(); }
    bool empty() const { return _listens.empty(); }
    const QString& file() const { return _file; }

private:
    void _write() const;

    QString _file;
    std::deque<Listen> _listens;
};

} // namespace tavrin
