#pragma once

// A few threads that run password hashes for the request threads, at a lower priority than
// theirs. A hash is seconds of processor time at worst and a burst of sign-ins is many of them:
// on a small machine they take the processor only where covers, the library and the start of
// streams leave it, and only so many run at once (each takes its memory while it runs).

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrin::server {

class HashWorkers {
public:
    HashWorkers(size_t threads, int niceness);
    // As many threads as the machine has cores, at most `most`.
    static size_t threads_for_this_machine(size_t most);
    // Lets the queued jobs finish, then joins the threads.
    ~HashWorkers();
    HashWorkers(const HashWorkers&) = delete;
    HashWorkers& operator=(const HashWorkers&) = delete;

    // Runs `job` on one of the threads and returns when it has run.
    void run(const std::function<void()>& job);

private:
    struct Job;
    void _work(int niceness);

    std::mutex _mutex;
    std::condition_variable _queued;
    std::deque<Job*> _queue;
    bool _stopping = false;
    std::vector<std::thread> _threads;
};

} // namespace tavrin::server
