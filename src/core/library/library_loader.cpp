#include "core/library/library_loader.h"

#include "core/threads/result_handoff.h"

#include <QThread>

#include <cstdio>
#include <exception>

namespace tavrin {

namespace {

void print_error(const char* what) {
    std::printf("Library refresh error: %s\n", what);
    std::fflush(stdout);
}

// Runs a step; a step that throws reports what there is.
template <class Step> void guarded(Step&& step) {
    try {
        step();
    } catch (const std::exception& e) {
        print_error(e.what());
    } catch (...) {
        print_error("unknown error");
    }
}

// Writes the snapshot that the load left due; a cancelled load stops writing.
void write_snapshot(LibraryManager& manager, quint64 generation, const net::CancelPtr& cancel) {
    guarded([&] { manager.write_due_snapshot(generation, [&cancel] { return cancel->cancelled(); }); });
}

} // namespace

struct LibraryLoader::Load {
    quint64 generation = 0;
    net::CancelPtr cancel = net::CancelToken::make();
    QThread* thread = nullptr;
};

LibraryLoader::LibraryLoader(std::shared_ptr<LibraryManager> manager, QObject* parent)
    : QObject(parent), _manager(std::move(manager)), _handoff(ResultHandoff::to(this)) {}

LibraryLoader::~LibraryLoader() {
    shutdown(QDeadlineTimer(SHUTDOWN_MS));
    _handoff->close();
}

int LibraryLoader::threads() const {
    int count = 0;
    for (const auto& load : _loads)
        count += load->thread && !load->thread->isFinished() ? 1 : 0;
    return count;
}

quint64 LibraryLoader::start(bool prefill, bool refresh) {
    if (_shut_down) return 0;
    _reap();
    for (const auto& load : _loads)
        load->cancel->cancel();
    auto load = std::make_shared<Load>();
    load->generation = _manager->begin_load();
    _generation = load->generation;
    _busy = true;

    // The thread holds what it touches (the manager, the hand-off, its token) through shared
    // ownership; it reports through the hand-off, which drops reports once this loader is gone.
    load->thread = QThread::create([manager = _manager, handoff = _handoff, cancel = load->cancel,
                                    generation = load->generation, prefill, refresh, this] {
        if (prefill) {
            bool has_library = false;
            guarded([&] { has_library = manager->prefill_from_cache(generation); });
            handoff->post([this, has_library, generation] {
                if (generation == _generation) emit prefilled(has_library, generation);
            });
            // A cache file read the slow way gets its snapshot behind the report: here without a
            // refresh, else after it (a refresh that brings a library makes a new one due).
            if (!refresh) write_snapshot(*manager, generation, cancel);
        }
        if (refresh) {
            ArtistList library;
            guarded([&] { library = manager->refresh_from_network(generation, cancel); });
            if (library.empty()) guarded([&] { library = manager->library(); });
            handoff->post([this, library = std::move(library), generation] {
                if (generation != _generation) return;
                _busy = false;
                emit refreshed(library, generation);
            });
            // The snapshot of the cache file as it now is, written behind the report.
            write_snapshot(*manager, generation, cancel);
        } else {
            handoff->post([this, generation] {
                if (generation == _generation) _busy = false;
            });
        }
    });
    load->thread->setObjectName(QStringLiteral("library load"));
    load->thread->setParent(this);
    _loads.push_back(load);
    load->thread->start();
    return load->generation;
}

void LibraryLoader::_reap() {
    std::erase_if(_loads, [](const std::shared_ptr<Load>& load) {
        if (!load->thread || !load->thread->isFinished()) return false;
        delete load->thread;
        return true;
    });
}

bool LibraryLoader::shutdown(QDeadlineTimer deadline) {
    _shut_down = true;
    _busy = false;
    for (const auto& load : _loads)
        load->cancel->cancel();
    bool all_ended = true;
    for (const auto& load : _loads) {
        if (!load->thread) continue;
        if (load->thread->wait(deadline)) {
            delete load->thread;
        } else {
            // The request is cancelled; only parsing a very large reply or cache file can take
            // this long. The thread is let go and deletes itself when it ends; its reports are
            // dropped by the closed hand-off.
            all_ended = false;
            std::printf("Library load did not stop in time\n");
            std::fflush(stdout);
            load->thread->setParent(nullptr);
            connect(load->thread, &QThread::finished, load->thread, &QObject::deleteLater);
        }
        load->thread = nullptr;
    }
    _loads.clear();
    _handoff->close();
    return all_ended;
}

} // namespace tavrin
