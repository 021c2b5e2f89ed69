/*
 * Keeps a sorted snapshot of subfolder names for each watched path and compares it with a fresh
 * listing when Qt reports a change there. A differing list, or a folder that is gone, sets the
 * dirty flag. AddFolder takes the first snapshot, without which a change is ignored; once Stop has
 * destroyed the watcher, AddFolder returns false.
 */
#include "ui/qthosted/folderwatch.h"

#include <QDir>
#include <QFileSystemWatcher>

CKivFolderWatch::CKivFolderWatch() : m_watcher(std::make_unique<QFileSystemWatcher>())
{
    QObject::connect(m_watcher.get(), &QFileSystemWatcher::directoryChanged, m_watcher.get(),
                     [this](const QString& path) { OnChanged(path); });
}

CKivFolderWatch::~CKivFolderWatch()
{
    Stop();
}

QStringList CKivFolderWatch::SubfolderNames(const QString& path)
{
    return QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

bool CKivFolderWatch::AddFolder(const QString& path)
{
    if (!m_watcher || path.isEmpty())
        return false;
    if (m_known.count(path))
        return true;
    if (!m_watcher->addPath(path))
        return false;
    m_known[path] = SubfolderNames(path);
    return true;
}

bool CKivFolderWatch::IsWatching(const QString& path) const
{
    return m_watcher && m_known.count(path) != 0;
}

void CKivFolderWatch::Stop()
{
    if (!m_watcher)
        return;
    m_watcher->disconnect();
    m_watcher.reset();
    m_known.clear();
}

void CKivFolderWatch::OnChanged(const QString& path)
{
    auto it = m_known.find(path);
    if (it == m_known.end())
        return;
    QStringList now = SubfolderNames(path);
    // An empty folder lists as empty before and after its removal, so only the exists() test tells
    // that removal from no change.
    if (now == it->second && QDir(path).exists())
        return;
    it->second = std::move(now);
    m_dirty.store(true);
    // A removed folder loses its inotify watch; a new folder of that name must be watched anew.
    if (!QDir(path).exists()) {
        m_watcher->removePath(path);
        m_known.erase(it);
    }
}
