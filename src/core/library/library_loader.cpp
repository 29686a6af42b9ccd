#include "core/library/library_loader.h"

#include <QMetaObject>
#include <QObject>

#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

namespace tavrin {

namespace {

// Hands calls from the loading thread to the context object's thread. The context clears
// `target` from its destructor under the same lock, so a call is either queued before the
// object starts to go (and then dropped with its other pending events) or not queued at all.
struct Relay {
    std::mutex lock;
    QObject* target = nullptr;

    void post(std::function<void()> call) {
        std::lock_guard guard(lock);
        if (target) QMetaObject::invokeMethod(target, std::move(call), Qt::QueuedConnection);
    }
};

void print_error(const char* what) {
    std::printf("Library refresh error: %s\n", what);
    std::fflush(stdout);
}

} // namespace

void start_background_load(std::shared_ptr<LibraryManager> manager, QObject* context, BackgroundLoad load) {
    auto relay = std::make_shared<Relay>();
    relay->target = context;
    if (context)
        QObject::connect(context, &QObject::destroyed, [relay] {
            std::lock_guard guard(relay->lock);
            relay->target = nullptr;
        });

    std::thread([manager = std::move(manager), relay, load = std::move(load)] {
        // Runs a step; a step that throws reports what there is.
        const auto guarded = [](auto&& step) {
            try {
                step();
            } catch (const std::exception& e) {
                print_error(e.what());
            } catch (...) {
                print_error("unknown error");
            }
        };
        if (load.prefill) {
            bool has_library = false;
            guarded([&] { has_library = manager->prefill_from_cache(); });
            if (load.prefilled) relay->post([done = load.prefilled, has_library] { done(has_library); });
        }
        if (load.refresh) {
            ArtistList library;
            guarded([&] { library = manager->refresh_from_network(); });
            if (library.empty()) guarded([&] { library = manager->library(); });
            if (load.refreshed)
                relay->post([done = load.refreshed, library = std::move(library)] { done(library); });
        }
    }).detach();
}

} // namespace tavrin
