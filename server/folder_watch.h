#pragma once

// Tells the scan thread that something in the music folder changed, through inotify: a watch
// on every folder that the last walk entered. Where inotify is missing or its watch limit is
// reached, `watching()` turns false and the caller falls back to walking the folder on a timer.
// `wake` interrupts a wait from any thread.

#include <chrono>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tavrin::server {

class FolderWatch {
public:
    FolderWatch();
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool watching() const { return _inotify >= 0 && !_overflowed_limit; }

    // Adds a watch on each folder (a folder watched already keeps its watch). Folders that are
    // gone lose their watches by themselves.
    void watch(const std::vector<std::filesystem::path>& folders);

    enum class Woken { change, timeout, wake };
    // Waits up to `timeout` for a change; after the first one, waits for `settle` of quiet
    // (at most eight times that, and never past `timeout`), so that a copy of many files gives one re-scan.
    Woken wait(std::chrono::milliseconds timeout, std::chrono::milliseconds settle);

    void wake();

private:
    bool _drain_inotify();

    int _inotify = -1;
    int _wake = -1;
    bool _overflowed_limit = false;
    // The folders watched now, both ways, so that a walk adds only new folders' watches.
    std::unordered_map<int, std::string> _paths;
    std::unordered_set<std::string> _watched;
};

} // namespace tavrin::server
