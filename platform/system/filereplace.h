// Whole-file replacement shared by the registry store and the private-profile files: a reader
// sees the old file or the new one, never a part, also after a crash or on a full disk.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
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

// What tells one version of a file from the next without reading it.
struct FileId {
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    mode_t mode = 0;
    bool operator==(const FileId&) const = default;
};
FileId IdOf(const struct stat& st);

// Reads fd to its end into *bytes, expecting `size` bytes (fstat's) and taking more when the
// file grew meanwhile, retrying after signals and EAGAIN. 0 at the end of the file; EFBIG when
// `max` bytes or more are in before the end was seen (*bytes holds them); else the errno of the
// failing read.
int ReadWholeFile(int fd, std::size_t size, std::size_t max, std::string* bytes);

// Opens (creating it with `mode`; `flags` added to the open) the lock file and takes its
// exclusive lock, waiting through signals. The descriptor holds the lock while it is open; -1
// with errno set on failure.
int LockFile(const std::filesystem::path& lockFile, int flags, mode_t mode);

// Writes the bytes to a new file "<tempPrefix><pid>.<n>" beside `file`, syncs it, renames it over
// `file` and syncs the folder. `mode` is the new file's mode; with exactMode it is set as given,
// else the umask applies. 0 on success, else the errno of the failing step (the temporary file is
// removed).
int ReplaceFileContents(const std::filesystem::path& file, const std::string& tempPrefix, const char* data,
                        std::size_t size, mode_t mode, bool exactMode);

// ".<file name><suffix>": the hidden names beside a file (its temporary files, its lock).
std::string DotName(const std::filesystem::path& file, const char* suffix);

// Removes the temporary files a crashed writer left beside `file`. Call only under the file's
// lock, when no other writer can be saving.
void RemoveStaleTemps(const std::filesystem::path& file, const std::string& tempPrefix);

} // namespace vt::detail
