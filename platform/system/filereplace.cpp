#include "platform/system/filereplace.h"

#include <dirent.h>
#include <fcntl.h>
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
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

int ReplaceFileContents(const std::filesystem::path& file, const std::string& tempPrefix, const char* data,
                        std::size_t size, mode_t mode, bool exactMode)
{
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path temp =
        file.parent_path() / (tempPrefix + std::to_string(::getpid()) + "." + std::to_string(++counter));
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0)
        return errno;
    auto fail = [&](int err) {
        ::unlink(temp.c_str());
        return err;
    };
    if ((exactMode && ::fchmod(fd.get(), mode) < 0) || !WriteAll(fd.get(), data, size) || ::fsync(fd.get()) < 0)
        return fail(errno);
    if (::close(fd.release()) < 0)
        return fail(errno);
    if (::rename(temp.c_str(), file.c_str()) < 0)
        return fail(errno);
    if (Fd dir(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.get() >= 0)
        ::fsync(dir.get());
    return 0;
}

void RemoveStaleTemps(const std::filesystem::path& file, const std::string& tempPrefix)
{
    DIR* dir = ::opendir(file.parent_path().c_str());
    if (!dir)
        return;
    while (const dirent* e = ::readdir(dir))
        if (std::strncmp(e->d_name, tempPrefix.c_str(), tempPrefix.size()) == 0)
            ::unlinkat(::dirfd(dir), e->d_name, 0);
    ::closedir(dir);
}

} // namespace vt::detail
