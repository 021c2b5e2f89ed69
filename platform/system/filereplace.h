// Whole-file replacement shared by the registry store and the private-profile files: a reader
// sees the old file or the new one, never a part, also after a crash or on a full disk.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>

namespace vt::detail {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Writes all n bytes, retrying after signals. False with errno set on failure.
bool WriteAll(int fd, const char* p, std::size_t n);

// Writes the bytes to a new file "<tempPrefix><pid>.<n>" beside `file`, syncs it, renames it over
// `file` and syncs the folder. `mode` is the new file's mode; with exactMode it is set as given,
// else the umask applies. 0 on success, else the errno of the failing step (the temporary file is
// removed).
int ReplaceFileContents(const std::filesystem::path& file, const std::string& tempPrefix, const char* data,
                        std::size_t size, mode_t mode, bool exactMode);

// Removes the temporary files a crashed writer left beside `file`. Call only under the file's
// lock, when no other writer can be saving.
void RemoveStaleTemps(const std::filesystem::path& file, const std::string& tempPrefix);

} // namespace vt::detail
