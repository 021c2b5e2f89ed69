#include "platform/system/filewatch.h"

#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;

namespace vt::detail {

struct FileWatchState {
    std::string name; // within the watched folder
    std::atomic<bool> watched{false};
    std::atomic<bool> changed{true};
};

namespace {

// The kernel hears nothing of what other machines do to a file on these.
bool RemoteFileSystem(const fs::path& folder)
{
    struct statfs sf;
    if (::statfs(folder.c_str(), &sf) != 0)
        return true;
    switch (static_cast<unsigned long>(sf.f_type)) {
    case 0x6969UL: // NFS
    case 0x517BUL: // SMB
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x65735546UL: // FUSE
    case 0x01021997UL: // 9P
    case 0x00C36400UL: // Ceph
        return true;
    default:
        return false;
    }
}

// One notification queue for the process: a queue per file would soon use up the user's few.
class Notifier {
public:
    static Notifier& Instance()
    {
        static Notifier* n = new Notifier; // used from static destructors of other libraries too
        return *n;
    }

    bool add(const fs::path& folder, const std::shared_ptr<FileWatchState>& state)
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (!openLocked())
            return false;
        // A link anywhere in the folder's path could be pointed elsewhere unseen.
        char real[PATH_MAX];
        if (!::realpath(folder.c_str(), real) || folder.lexically_normal() != fs::path(real) ||
            RemoteFileSystem(folder))
            return false;
        const int wd = ::inotify_add_watch(fd_, folder.c_str(),
                                           IN_ONLYDIR | IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                               IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF);
        if (wd < 0)
            return false;
        auto& states = folders_[wd];
        std::erase_if(states, [](const std::weak_ptr<FileWatchState>& w) { return w.expired(); });
        states.push_back(state);
        return true;
    }

    // Marks the files that pending notifications concern as changed.
    void drain()
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (fd_ < 0)
            return;
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return; // EAGAIN: nothing pending
            for (ssize_t at = 0; at < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                handleLocked(*ev);
            }
        }
    }

private:
    Notifier() { ::pthread_atfork(&Prepare, &Parent, &Child); }

    bool openLocked()
    {
        if (fd_ < 0 && !failed_) {
            fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            failed_ = fd_ < 0;
        }
        return fd_ >= 0;
    }

    static void MarkAll(std::vector<std::weak_ptr<FileWatchState>>& states, bool unwatch)
    {
        for (const auto& w : states)
            if (const auto s = w.lock()) {
                if (unwatch)
                    s->watched = false;
                s->changed = true;
            }
    }

    void handleLocked(const inotify_event& ev)
    {
        if (ev.mask & IN_Q_OVERFLOW) {
            for (auto& [wd, states] : folders_)
                MarkAll(states, false);
            return;
        }
        const auto it = folders_.find(ev.wd);
        if (it == folders_.end())
            return;
        if (ev.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
            // The folder went: what comes in its place is watched anew by the next look.
            MarkAll(it->second, true);
            if (!(ev.mask & IN_IGNORED))
                ::inotify_rm_watch(fd_, ev.wd);
            folders_.erase(it);
            return;
        }
        if (ev.len == 0)
            return;
        for (const auto& w : it->second)
            if (const auto s = w.lock(); s && s->name == ev.name)
                s->changed = true;
    }

    // A child of fork must not read the parent's queue (it would take notifications the parent
    // needs): it starts without one, and every file is looked at again.
    static void Prepare() { Instance().mutex_.lock(); }
    static void Parent() { Instance().mutex_.unlock(); }
    static void Child()
    {
        Notifier& n = Instance();
        if (n.fd_ >= 0)
            ::close(n.fd_);
        n.fd_ = -1;
        n.failed_ = false;
        for (auto& [wd, states] : n.folders_)
            MarkAll(states, true);
        n.folders_.clear();
        n.mutex_.unlock();
    }

    std::mutex mutex_;
    int fd_ = -1;
    bool failed_ = false;
    std::unordered_map<int, std::vector<std::weak_ptr<FileWatchState>>> folders_;
};

} // namespace

FileWatch::FileWatch(fs::path file) : file_(std::move(file)), state_(std::make_shared<FileWatchState>())
{
    state_->name = file_.filename().string();
}

FileWatch::~FileWatch() = default;

void FileWatch::Rearm()
{
    state_->changed = false;
    if (!state_->watched)
        state_->watched = Notifier::Instance().add(file_.parent_path(), state_);
    // A link's target changes where the folder's notifications do not tell.
    struct stat st;
    if (::lstat(file_.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        state_->changed = true;
}

bool FileWatch::MayHaveChanged() const
{
    if (!state_->watched || state_->changed)
        return true;
    Notifier::Instance().drain();
    return state_->changed;
}

} // namespace vt::detail
