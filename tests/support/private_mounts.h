#pragma once

// File systems of the tests' own on folders of theirs (a small tmpfs for a full disk, a read-only
// one), in a mount namespace that the calling thread enters alone and that ends with the process.
// Threads that this thread starts afterwards see the same mounts. Needs root; each operation is
// false without it.

#include <QFile>
#include <QString>
#include <QStringList>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace tavrin::test {

class PrivateMounts {
public:
    bool enter() {
        if (_entered) return true;
        if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0) return false;
        _entered = mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        return _entered;
    }
    bool mount_tmpfs(const QString& folder, const char* options, unsigned long flags = 0) {
        if (!enter()) return false;
        if (mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", flags, options) != 0) return false;
        _mounted << folder;
        return true;
    }
    // Makes a folder mounted here read-only from now on, with what it holds.
    bool remount_read_only(const QString& folder) {
        return _mounted.contains(folder) && mount(nullptr, QFile::encodeName(folder).constData(), nullptr,
                                                  MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
    void unmount_all() {
        for (const QString& folder : std::as_const(_mounted))
            umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
        _mounted.clear();
    }

private:
    bool _entered = false;
    QStringList _mounted;
};

} // namespace tavrin::test
