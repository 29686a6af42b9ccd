#pragma once

// Writes one file in the background, always with the newest text asked for.
//
// A caller on the interface thread posts a function that makes the file's text; the writer's
// thread runs it and writes the result through a temporary file renamed into place. A post
// while a write runs waits behind it; a post while another still waits replaces that one, so a
// burst of changes costs one write more than the last, and the file always ends with the
// newest. Making the text runs on the writer's thread too: the caller hands over what the
// text is made from (shared, never changed afterwards), not the text.
//
// The writer owns its thread: flush() waits for what was posted, and the destructor writes
// what is still waiting before it joins, so nothing posted is lost at close.

#include <QDeadlineTimer>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavrin {

// Writes `text` to `path` through a temporary file renamed over the old one; a short write (a
// full disk) or a failed rename leaves the previous file whole. False on failure.
bool write_file_atomically(const QString& path, std::string_view text);

class LatestFileWriter {
public:
    using MakeText = std::function<std::string()>;

    // `name` names the writer's thread (it shows in the process's thread list).
    LatestFileWriter(QString path, QString name);
    ~LatestFileWriter();
    LatestFileWriter(const LatestFileWriter&) = delete;
    LatestFileWriter& operator=(const LatestFileWriter&) = delete;

    const QString& path() const { return _path; }

    // Queues a write of the text `make` returns, replacing a write that has not started yet.
    void post(MakeText make);
    // Waits until every posted write has ended; false when the deadline came first.
    bool flush(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    // Whether the last write that ended succeeded (true before any).
    bool last_ok() const;

private:
    void _run();

    const QString _path;
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::condition_variable _idle;
    MakeText _pending;
    std::vector<MakeText> _replaced;
    bool _writing = false;
    bool _stopping = false;
    bool _last_ok = true;
    std::thread _thread;
};

} // namespace tavrin
