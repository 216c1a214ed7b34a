/*
 * Finds local files for wanted videos by comparing partial hashes, and keeps the matches current.
 * New wanted videos or folders lead to search(), which runs findVideos on a worker thread over
 * copies of both lists; searchEnded then takes the result back through the future watcher. Only
 * the fingerprint cache is shared with the worker, under its mutex. A request made during a search
 * cancels it and leaves a flag, from which searchEnded starts the next one.
 */
#include "data/services/playlist_matcher.h"

#include "data/services/file_hash_service.h"

#include <QDir>
#include <QMutexLocker>
#include <QPromise>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace quorvel {

std::optional<QString> FingerprintCache::fingerprint(const QFileInfo& file)
{
    // Size and time are taken before the file is read, so one that changes during the read is kept
    // under its old stamp and read again next time.
    const QString path = file.absoluteFilePath();
    const qint64 size = file.size();
    const QDateTime modified = file.lastModified();
    {
        const QMutexLocker lock(&m_mutex);
        const auto known = m_byPath.constFind(path);
        if (known != m_byPath.cend() && known->size == size && known->modified == modified)
            return known->fingerprint;
    }
    // Read outside the lock: other threads may look up other files meanwhile.
    std::optional<QString> fingerprint = FileHashService::partialHashOf(path);
    const QMutexLocker lock(&m_mutex);
    // A failed read is stored too, and not retried until size or time changes. Two threads missing
    // on the same file both read it, and the later insert replaces the earlier.
    m_byPath.insert(path, {size, modified, fingerprint});
    return fingerprint;
}

QHash<QString, QString> findVideos(const QList<WantedVideo>& wanted, const QStringList& folders,
                                   FingerprintCache& cache, const std::function<bool()>& cancelled,
                                   const std::function<void(int done, int total)>& progress)
{
    // One video of unknown length turns the length filter off for every file: wanted lengths 700
    // and 0 make all readable files candidates.
    QSet<QString> missing;
    QSet<qint64> sizes;
    bool anySize = false;
    for (const WantedVideo& video : wanted) {
        missing.insert(video.videoHash);
        if (video.sizeBytes > 0)
            sizes.insert(video.sizeBytes);
        else
            anySize = true;
    }

    QList<QFileInfo> candidates;
    QSet<QString> seen;
    for (const QString& folder : folders) {
        const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
        for (const QFileInfo& file : files) {
            // The path check keeps a folder listed both relatively and absolutely from giving its
            // files twice.
            if ((anySize || sizes.contains(file.size())) && !seen.contains(file.absoluteFilePath())) {
                seen.insert(file.absoluteFilePath());
                candidates.append(file);
            }
        }
    }

    QHash<QString, QString> found;
    const int total = int(candidates.size());
    for (int done = 0; done < total && !missing.isEmpty(); ++done) {
        if (cancelled && cancelled())
            break;
        if (progress)
            progress(done, total);
        const std::optional<QString> fingerprint = cache.fingerprint(candidates[done]);
        // remove() is true only while the hash is still missing, so of two copies the earlier
        // candidate wins, in folder order and then by name.
        if (fingerprint && missing.remove(*fingerprint))
            found.insert(*fingerprint, candidates[done].absoluteFilePath());
    }
    if (progress)
        progress(total, total);
    return found;
}

PlaylistMatcher::PlaylistMatcher(QObject* parent) : QObject(parent)
{
    connect(&m_watcher, &QFutureWatcherBase::finished, this, &PlaylistMatcher::searchEnded);
    connect(&m_watcher, &QFutureWatcherBase::progressValueChanged, this, [this](int value) {
        const int maximum = m_watcher.progressMaximum();
        m_progress = maximum > 0 ? double(value) / maximum : 0;
        Q_EMIT progressChanged();
    });
    // A video copied into a folder later is found without being asked.
    connect(&m_folderWatcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        if (!allFound())
            search();
    });
}

PlaylistMatcher::~PlaylistMatcher()
{
    // Disconnecting comes first, so that no finished signal reaches a half-destroyed object.
    // Cancellation is checked only between files, so the wait can last for a folder listing or one
    // file's hashing.
    m_watcher.disconnect(this);
    m_watcher.cancel();
    m_watcher.waitForFinished();
}

void PlaylistMatcher::setWanted(QList<WantedVideo> wanted)
{
    if (wanted == m_wanted)
        return;
    m_wanted = std::move(wanted);
    search();
}

void PlaylistMatcher::setFolders(QStringList folders)
{
    folders.removeDuplicates();
    if (folders == m_folders)
        return;
    m_folders = std::move(folders);
    // Watching starts before the search, so a file arriving after its folder was listed still
    // raises a change.
    watchFolders();
    search();
}

void PlaylistMatcher::cancel()
{
    // Without this, searchEnded would start the search still pending from an earlier request.
    m_searchAgain = false;
    m_watcher.cancel();
}

std::optional<QString> PlaylistMatcher::pathFor(const QString& videoHash) const
{
    const auto found = m_matches.constFind(videoHash);
    if (found == m_matches.cend())
        return std::nullopt;
    return *found;
}

bool PlaylistMatcher::allFound() const
{
    return std::all_of(m_wanted.cbegin(), m_wanted.cend(),
                       [this](const WantedVideo& video) { return m_matches.contains(video.videoHash); });
}

void PlaylistMatcher::search()
{
    // One search at a time: the one under way ends, then the next starts.
    if (m_watcher.isRunning()) {
        // Several requests during one search collapse into a single restart, which uses the lists
        // as they stand then.
        m_searchAgain = true;
        m_watcher.cancel();
        return;
    }
    m_searchAgain = false;
    m_progress = 0;
    Q_EMIT progressChanged();
    m_watcher.setFuture(QtConcurrent::run(
        [wanted = m_wanted, folders = m_folders, cache = m_cache](QPromise<QHash<QString, QString>>& promise) {
            promise.setProgressRange(0, 1000);
            promise.addResult(findVideos(
                wanted, folders, *cache, [&promise] { return promise.isCanceled(); },
                [&promise](int done, int total) {
                    // Progress is in thousandths: 3 files of 8 give 375, shown as 0.375. The
                    // product is 64-bit because done * 1000 could overflow an int. With no
                    // candidates it goes straight to 1000.
                    promise.setProgressValue(total > 0 ? int(qint64(done) * 1000 / total) : 1000);
                }));
        }));
    Q_EMIT busyChanged();
}

void PlaylistMatcher::searchEnded()
{
    const QFuture<QHash<QString, QString>> future = m_watcher.future();
    // A cancelled search's partial finds are dropped, so earlier matches are replaced only by a
    // search that ran to its end.
    if (!future.isCanceled() && future.resultCount() > 0) {
        QHash<QString, QString> matches = future.result();
        if (matches != m_matches) {
            m_matches = std::move(matches);
            Q_EMIT matchesChanged();
        }
    }
    Q_EMIT busyChanged();
    if (m_searchAgain)
        search();
}

void PlaylistMatcher::watchFolders()
{
    if (const QStringList watched = m_folderWatcher.directories(); !watched.isEmpty())
        m_folderWatcher.removePaths(watched);
    // Folders absent now are left out, and stay unwatched until setFolders receives a different
    // list.
    QStringList existing;
    for (const QString& folder : m_folders) {
        if (QFileInfo(folder).isDir())
            existing.append(folder);
    }
    if (!existing.isEmpty())
        m_folderWatcher.addPaths(existing);
}

} // namespace quorvel
