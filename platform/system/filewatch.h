// Whether a file may have changed since it was last looked at, told by the kernel's change
// notifications on its folder: one system call that opens nothing, where opening, stating and
// reading the file's head took four. Internal to the registry store.
#pragma once

#include <filesystem>
#include <memory>

namespace vt::detail {

struct FileWatchState;

class FileWatch {
public:
    explicit FileWatch(std::filesystem::path file);
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // Call right before looking at the file: every change to it from now on (by any process)
    // makes MayHaveChanged() true until the next call.
    void Rearm();
    // False only when the file is watched and nothing changed it since Rearm(). True when it
    // cannot be watched: a symbolic link, a folder that is one or is on a network file system,
    // no notifications left.
    bool MayHaveChanged() const;

private:
    std::filesystem::path file_;
    std::shared_ptr<FileWatchState> state_;
};

} // namespace vt::detail
