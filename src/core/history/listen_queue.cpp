/*
 * Holds one service's waiting listens in a deque and mirrors every change to a file holding a JSON
 * array. The constructor loads what it can, and push() and pop() each rewrite the whole file, so
 * after each successful write the file matches memory.
 */
#include "core/history/listen_queue.h"

#include "core/threads/latest_file_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace tavrin {

ListenQueue::ListenQueue(QString file) : _file(std::move(file)) {
    if (_file.isEmpty()) return;
    QFile in(_file);
    if (!in.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = in.readAll();
    // Parsed without exceptions: an unreadable or truncated file yields a non-array, and the queue
    // starts empty.
    const Json parsed = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!parsed.is_array()) return;
    for (const Json& value : parsed)
        if (auto listen = Listen::from_json(value)) _listens.push_back(std::move(*listen));
}

void ListenQueue::push(Listen listen) {
    _listens.push_back(std::move(listen));
    _write();
}

std::vector<Listen> ListenQueue::front(size_t count) const {
    const size_t n = std::min(count, _listens.size());
    return {_listens.begin(), _listens.begin() + std::ptrdiff_t(n)};
}

void ListenQueue::pop(size_t count) {
    // Clamped: popping more than is queued empties the queue.
    _listens.erase(_listens.begin(), _listens.begin() + std::ptrdiff_t(std::min(count, _listens.size())));
    _write();
}

void ListenQueue::_write() const {
    if (_file.isEmpty()) return;
    Json out = Json::array();
    for (const Listen& listen : _listens)
        out.push_back(listen.to_json());
    QDir().mkpath(QFileInfo(_file).absolutePath());
    // A failed write leaves the previous file whole; the listens stay in memory and the next
    // change writes them all.
    write_file_atomically(_file, out.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace tavrin
