#pragma once

// A full disk for this process, as long as the object lives: every write that would take a file
// past `bytes` fails (the file-size limit, with its signal ignored). Unlike a read-only folder it
// holds for root too, which the test services run as.

#include <sys/resource.h>

#include <csignal>

namespace tavrin::test {

class FullDisk {
public:
    explicit FullDisk(rlim_t bytes = 16) {
        _old_handler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &_old_limit);
        rlimit limit = _old_limit;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FullDisk() {
        setrlimit(RLIMIT_FSIZE, &_old_limit);
        std::signal(SIGXFSZ, _old_handler);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    rlimit _old_limit{};
    void (*_old_handler)(int) = nullptr;
};

} // namespace tavrin::test
