#include "workers/download_worker.h"

#include "core/net/http_client.h"
#include "core/text/file_names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tavrin {

namespace {

// A file name is at most this many bytes on the systems the client runs on.
constexpr int NAME_MAX_BYTES = 255;

// The name of a new temporary file beside `path`: its name, cut short enough for the suffix to
// fit, then a random part and ".part".
QString temporary_name(const QString& path) {
    const QFileInfo info(path);
    const QString suffix =
        QStringLiteral(".%1.part").arg(uint(QRandomGenerator::global()->generate()), 8, 16, QChar(u'0'));
    const QString name = _cut_to_utf8_bytes(info.fileName(), NAME_MAX_BYTES - suffix.size());
    return info.dir().filePath(name + suffix);
}

// "name (n).ext" for "name.ext".
QString numbered_name(const QString& path, int n) {
    const QFileInfo info(path);
    const QString file = info.fileName();
    const qsizetype dot = file.lastIndexOf(u'.');
    const QString stem = dot > 0 ? file.left(dot) : file;
    const QString ext = dot > 0 ? file.mid(dot) : QString();
    return info.dir().filePath(QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ext));
}

#ifdef _WIN32
std::wstring native(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}
#endif

// Moves `from` to `to` within one folder in one step. With `replace`, a file at `to` is replaced
// (a link there is replaced itself, never followed). Without it an existing `to` is left alone and
// `exists` is set. False with the system's words in `error` on failure.
bool place_file(const QString& from, const QString& to, bool replace, bool* exists, QString* error) {
    *exists = false;
#ifdef _WIN32
    if (MoveFileExW(native(from).c_str(), native(to).c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0))
        return true;
    const DWORD code = GetLastError();
    *exists = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
    *error = QStringLiteral("ошибка Windows %1").arg(code);
    return false;
#else
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    int result = -1;
    if (replace) {
        result = ::rename(source.constData(), target.constData());
    } else {
        result = ::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
            // A file system without that kind of rename: a new hard link fails as well when the
            // name is taken.
            result = ::link(source.constData(), target.constData());
            if (result == 0) {
                ::unlink(source.constData());
            } else if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP) {
                // Nor hard links (FAT on a memory stick): look, then rename.
                struct stat st {};
                if (::lstat(target.constData(), &st) == 0) {
                    errno = EEXIST;
                } else {
                    result = ::rename(source.constData(), target.constData());
                }
            }
        }
    }
    if (result == 0) return true;
    *exists = errno == EEXIST;
    *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
#endif
}

} // namespace

DownloadWorker::DownloadWorker(DownloadTasks tasks, double default_timeout_s, qint64 default_chunk_size,
                               QObject* parent)
    : QObject(parent), _tasks(std::move(tasks)), _default_timeout_s(default_timeout_s),
      _default_chunk_size(default_chunk_size > 0 ? default_chunk_size : DEFAULT_CHUNK_SIZE) {}

DownloadWorker::~DownloadWorker() = default;

QString DownloadWorker::invalid_task_message() {
    return QStringLiteral("Неверная задача загрузки: отсутствует URL или путь сохранения");
}

void DownloadWorker::cancel() {
    _cancel->cancel();
}

void DownloadWorker::run() {
    int succeeded = 0;
    int failed = 0;
    const int count = int(_tasks.size());
    for (int i = 0; i < count; ++i) {
        if (_cancel->cancelled()) break;
        const DownloadTask& task = _tasks[i];
        QString final_path, error;
        const Outcome outcome = _download(task, i + 1, count, &final_path, &error);
        if (outcome == Outcome::Cancelled) break;
        if (outcome == Outcome::Done) {
            ++succeeded;
            emit file_finished(final_path, task.label.value_or(final_path));
        } else {
            ++failed;
            emit file_failed(task.path, error);
        }
    }
    emit finished(succeeded, failed, _cancel->cancelled());
}

DownloadWorker::Outcome DownloadWorker::_download(const DownloadTask& task, int file_num, int file_count,
                                                  QString* final_path, QString* error) {
    if (task.url.isEmpty() || task.path.isEmpty()) {
        *error = invalid_task_message();
        return Outcome::Failed;
    }
    const QFileInfo target(task.path);
    const QString folder = target.dir().path();
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("Не удалось создать папку %1").arg(QDir::toNativeSeparators(folder));
        return Outcome::Failed;
    }

    // Created new with a name nobody could have prepared: never an existing file or a link.
    QFile part;
    for (int attempt = 0; attempt < 16 && !part.isOpen(); ++attempt) {
        part.setFileName(temporary_name(task.path));
        if (part.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) break;
        const QFileInfo taken(part.fileName());
        if (!taken.exists() && !taken.isSymLink()) break; // not a clash of names: give up
    }
    if (!part.isOpen()) {
        *error = QStringLiteral("Не удалось создать файл в папке %1: %2")
                     .arg(QDir::toNativeSeparators(folder), part.errorString());
        return Outcome::Failed;
    }
    const auto discard = [&part] {
        part.close();
        part.remove();
    };

    const QString label = task.label.value_or(QString()).isEmpty() ? target.fileName() : *task.label;
    const qint64 chunk = task.chunk_size.value_or(_default_chunk_size) > 0
                             ? task.chunk_size.value_or(_default_chunk_size)
                             : _default_chunk_size;
    qint64 received = 0;
    qint64 total = 0;
    QString write_error;
    std::vector<char> pending;
    pending.reserve(std::size_t(chunk));
    // Writes what has gathered as one chunk and reports it; false when cancelled or not written.
    const auto write_pending = [&] {
        if (_cancel->cancelled()) return false;
        if (part.write(pending.data(), qint64(pending.size())) != qint64(pending.size())) {
            write_error = part.errorString();
            return false;
        }
        received += qint64(pending.size());
        pending.clear();
        emit progress(file_num, file_count, received, total, label);
        return true;
    };

    net::Request request;
    request.timeout_s = task.timeout_s.value_or(_default_timeout_s);
    request.cancel = _cancel;
    request.follow_redirects = true;
    // The file's own bytes, as its length announces them.
    request.headers.emplace("Accept-Encoding", "identity");

    const net::Response answer = net::get_streamed(
        task.url, request,
        [&](const net::Response& head) {
            if (head.status >= 300) return false;
            total = qint64(net::content_length(head.headers).value_or(0));
            return true;
        },
        [&](const char* data, std::size_t size) {
            // The network hands over smaller pieces than a chunk: they gather in `pending`.
            while (size > 0) {
                const auto take = std::min(size, std::size_t(chunk) - pending.size());
                pending.insert(pending.end(), data, data + take);
                data += take;
                size -= take;
                if (qint64(pending.size()) == chunk && !write_pending()) return false;
            }
            return true;
        });
    // The body's last, shorter chunk.
    if (answer.answered() && answer.status < 300 && write_error.isEmpty() && !pending.empty())
        write_pending();

    if (_cancel->cancelled()) {
        discard();
        return Outcome::Cancelled;
    }
    const auto not_written = [&](const QString& why) {
        *error =
            QStringLiteral("Не удалось записать файл %1: %2").arg(QDir::toNativeSeparators(task.path), why);
    };
    if (!write_error.isEmpty()) {
        not_written(write_error);
    } else if (answer.status >= 300) {
        *error = QStringLiteral("Сервер ответил ошибкой HTTP %1").arg(answer.status);
    } else if (!answer.answered()) {
        *error =
            QStringLiteral("Не удалось скачать %1: %2").arg(task.url, QString::fromStdString(answer.error));
    } else if (total > 0 && received != total) {
        *error = QStringLiteral("Загрузка оборвалась: получено %1 из %2 байт").arg(received).arg(total);
    }
    if (error->isEmpty() && !part.flush()) not_written(part.errorString());
#if defined(Q_OS_UNIX)
    // On the disk before it takes the name: after a power cut, a file under its own name is whole.
    if (error->isEmpty() && ::fsync(part.handle()) != 0)
        not_written(QString::fromLocal8Bit(std::strerror(errno)));
#endif
    if (!error->isEmpty()) {
        discard();
        return Outcome::Failed;
    }
    part.close();

    QString place_error;
    bool exists = false;
    *final_path = task.path;
    for (int n = 2;; ++n) {
        if (place_file(part.fileName(), *final_path, !task.keep_existing, &exists, &place_error))
            return Outcome::Done;
        if (!exists || n > 9999) break;
        *final_path = numbered_name(task.path, n);
    }
    part.remove();
    *error = QStringLiteral("Не удалось сохранить файл %1: %2")
                 .arg(QDir::toNativeSeparators(*final_path), place_error);
    return Outcome::Failed;
}

} // namespace tavrin
