#include "core/threads/latest_file_writer.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <pthread.h>

namespace tavrin {

bool write_file_atomically(const QString& path, std::string_view text) {
    if (path.isEmpty()) return false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // Unbuffered: a buffered write reports the whole text written and the short write at the
    // commit goes unnoticed (the commit then renames a truncated file into place).
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return false;
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size())) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

LatestFileWriter::LatestFileWriter(QString path, QString name) : _path(std::move(path)) {
    _thread = std::thread([this, name = name.left(15).toStdString()] {
        pthread_setname_np(pthread_self(), name.c_str());
        _run();
    });
}

LatestFileWriter::~LatestFileWriter() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_one();
    // The thread writes what is still waiting first: a change posted just before the close is
    // on disk when the writer is gone.
    _thread.join();
}

void LatestFileWriter::post(MakeText make) {
    {
        std::lock_guard lock(_mutex);
        // A write replaced before it started is let go on the writer's thread: what its text
        // was to be made from may be large.
        if (_pending) _replaced.push_back(std::move(_pending));
        _pending = std::move(make);
    }
    _wake.notify_one();
}

bool LatestFileWriter::flush(QDeadlineTimer deadline) {
    std::unique_lock lock(_mutex);
    const auto done = [this] { return !_pending && !_writing; };
    if (deadline.isForever()) {
        _idle.wait(lock, done);
        return true;
    }
    return _idle.wait_for(lock, std::chrono::milliseconds(deadline.remainingTime()), done);
}

bool LatestFileWriter::last_ok() const {
    std::lock_guard lock(_mutex);
    return _last_ok;
}

void LatestFileWriter::_run() {
    std::unique_lock lock(_mutex);
    for (;;) {
        _wake.wait(lock, [this] { return _pending || _stopping; });
        if (!_pending) return; // stopping, nothing left to write
        MakeText make = std::move(_pending);
        _pending = nullptr;
        std::vector<MakeText> replaced = std::move(_replaced);
        _replaced.clear();
        _writing = true;
        lock.unlock();
        replaced.clear();
        bool ok = false;
        try {
            ok = write_file_atomically(_path, make());
        } catch (...) {
            ok = false;
        }
        make = nullptr; // what the text was made from goes with it, off the caller's thread
        lock.lock();
        _writing = false;
        _last_ok = ok;
        if (!_pending) _idle.notify_all();
    }
}

} // namespace tavrin
