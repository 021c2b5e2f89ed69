/*
 * Saves a file by writing a temporary file beside it and renaming that over the old one, with
 * helpers to read, lock and identify files. The functions share no lock state: a writer holds the
 * descriptor from LockFile while it clears stale temporaries and calls ReplaceFileContents. Some
 * functions return an errno value, while WriteAll and LockFile leave it in errno.
 */
#include "platform/system/filereplace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace vt::detail {

Fd::~Fd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool WriteAll(int fd, const char* p, std::size_t n)
{
    while (n) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may take only part: if 60 of 100 bytes go out, the next pass sends the remaining
        // 40.
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

namespace {
std::int64_t Ns(const struct timespec& t)
{
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}
} // namespace

FileId IdOf(const struct stat& st)
{
    return {true, st.st_dev, st.st_ino, st.st_size, Ns(st.st_mtim), Ns(st.st_ctim), st.st_mode};
}

int ReadWholeFile(int fd, std::size_t size, std::size_t max, std::string* bytes)
{
    // One byte more than the file holds: its end is a read of nothing, not a copy of all that
    // was read into a larger buffer.
    bytes->resize(std::min(size, max) + 1);
    std::size_t got = 0;
    for (;;) {
        // A full buffer must grow before the next read, since a read of zero bytes returns 0 and
        // would pass for the end of the file.
        if (got == bytes->size()) {
            if (bytes->size() >= max)
                return EFBIG;
            bytes->resize(bytes->size() + 4096);
        }
        const ssize_t r = ::read(fd, bytes->data() + got, bytes->size() - got);
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return errno;
        }
        if (r == 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    bytes->resize(got);
    return 0;
}

int LockFile(const std::filesystem::path& lockFile, int flags, mode_t mode)
{
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | flags, mode);
    if (fd < 0)
        return -1;
    while (::flock(fd, LOCK_EX) < 0)
        if (errno != EINTR) {
            // close may overwrite errno, so the flock error is kept across it.
            const int err = errno;
            ::close(fd);
            errno = err;
            return -1;
        }
    return fd;
}

int ReplaceFileContents(const std::filesystem::path& file, const std::string& tempPrefix, const char* data,
                        std::size_t size, mode_t mode, bool exactMode)
{
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path temp =
        file.parent_path() / (tempPrefix + std::to_string(::getpid()) + "." + std::to_string(++counter));
    // O_EXCL refuses an existing name, and this failure returns without unlinking because the file
    // is not this call's own.
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0)
        return errno;
    auto fail = [&](int err) {
        ::unlink(temp.c_str());
        return err;
    };
    // The sync comes before the rename, or a crash could leave the new name on incomplete data.
    if ((exactMode && ::fchmod(fd.get(), mode) < 0) || !WriteAll(fd.get(), data, size) || ::fsync(fd.get()) < 0)
        return fail(errno);
    // release() gives up ownership first, so the destructor cannot close the same number again.
    if (::close(fd.release()) < 0)
        return fail(errno);
    if (::rename(temp.c_str(), file.c_str()) < 0)
        return fail(errno);
    // Failures here are ignored: the new contents are already in place under the final name.
    if (Fd dir(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.get() >= 0)
        ::fsync(dir.get());
    return 0;
}

std::string DotName(const std::filesystem::path& file, const char* suffix)
{
    // appended, not "." + name: GCC 12 warns of an overlap in that (falsely) when optimising
    std::string name(".");
    name.append(file.filename().string()).append(suffix);
    return name;
}

void RemoveStaleTemps(const std::filesystem::path& file, const std::string& tempPrefix)
{
    DIR* dir = ::opendir(file.parent_path().c_str());
    if (!dir)
        return;
    // Matches by prefix alone, whatever the pid, so an empty prefix would match every entry.
    while (const dirent* e = ::readdir(dir))
        if (std::strncmp(e->d_name, tempPrefix.c_str(), tempPrefix.size()) == 0)
            ::unlinkat(::dirfd(dir), e->d_name, 0);
    ::closedir(dir);
}

} // namespace vt::detail
