#include "server/hash_workers.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace tavrin::server {

struct HashWorkers::Job {
    explicit Job(const std::function<void()>& f) : fn(f) {}
    const std::function<void()>& fn;
    bool done = false;
    std::condition_variable finished;
};

HashWorkers::HashWorkers(size_t threads, int niceness) {
    for (size_t i = 0; i < threads; ++i)
        _threads.emplace_back([this, niceness] { _work(niceness); });
}

size_t HashWorkers::threads_for_this_machine(size_t most) {
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, most);
}

HashWorkers::~HashWorkers() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _queued.notify_all();
    for (auto& t : _threads)
        t.join();
}

void HashWorkers::run(const std::function<void()>& fn) {
    Job job(fn);
    std::unique_lock lock(_mutex);
    _queue.push_back(&job);
    _queued.notify_one();
    job.finished.wait(lock, [&job] { return job.done; });
}

void HashWorkers::_work(int niceness) {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), niceness);
    ::pthread_setname_np(::pthread_self(), "tavrin-hash");
    std::unique_lock lock(_mutex);
    while (true) {
        _queued.wait(lock, [this] { return _stopping || !_queue.empty(); });
        if (_queue.empty()) return;
        Job* job = _queue.front();
        _queue.pop_front();
        lock.unlock();
        job->fn();
        lock.lock();
        job->done = true;
        job->finished.notify_one();
    }
}

} // namespace tavrin::server
