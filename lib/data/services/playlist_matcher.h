#pragma once

#include <QDateTime>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

// A video looked for on this machine: its fingerprint, and its length in
// bytes when known (0: any length).
struct WantedVideo {
    QString videoHash;
    qint64 sizeBytes = 0;

    bool operator==(const WantedVideo&) const = default;
};

// Fingerprints already computed, by path, length and modification time: a
// file changed since is read again. Shared by the searches of a run; any
// thread may ask.
class FingerprintCache {
public:
    // Nothing when the file cannot be read.
    std::optional<QString> fingerprint(const QFileInfo& file);

private:
    struct Stamped {
        qint64 size = 0;
        QDateTime modified;
        std::optional<QString> fingerprint;
    };
    QMutex m_mutex;
    QHash<QString, Stamped> m_byPath;
};

// Where each wanted video is, by fingerprint: the first file of `folders`
// (their own files, not their subfolders') that has it. A file whose length
// is not one of the wanted lengths is not read, as it cannot have any of
// their fingerprints. `progress` is told (files read so far, files to read);
// the search stops early, with what it found, once `cancelled` says so.
QHash<QString, QString> findVideos(const QList<WantedVideo>& wanted, const QStringList& folders,
                                   FingerprintCache& cache, const std::function<bool()>& cancelled = {},
                                   const std::function<void(int done, int total)>& progress = {});

// Keeps the wanted videos matched to local files, off the event loop: a
// search runs on a worker thread whenever what is wanted or where to look
// changes, and again when a folder changes while a video is still missing.
class PlaylistMatcher : public QObject {
    Q_OBJECT

public:
    explicit PlaylistMatcher(QObject* parent = nullptr);
    // Stops a search under way and waits for it.
    ~PlaylistMatcher() override;

    void setWanted(QList<WantedVideo> wanted);
    void setFolders(QStringList folders);
    const QStringList& folders() const { return m_folders; }
    // Ends the search under way; what was found before it stays.
    void cancel();

    bool busy() const { return m_watcher.isRunning(); }
    // Of the search under way, from 0 to 1.
    double progress() const { return m_progress; }
    // The local file with this fingerprint, if one was found.
    std::optional<QString> pathFor(const QString& videoHash) const;
    bool allFound() const;

Q_SIGNALS:
    void matchesChanged();
    void busyChanged();
    void progressChanged();

private:
    void search();
    void searchEnded();
    void watchFolders();

    QList<WantedVideo> m_wanted;
    QStringList m_folders;
    QHash<QString, QString> m_matches;
    double m_progress = 0;
    bool m_searchAgain = false;
    std::shared_ptr<FingerprintCache> m_cache = std::make_shared<FingerprintCache>();
    QFutureWatcher<QHash<QString, QString>> m_watcher;
    QFileSystemWatcher m_folderWatcher;
};

} // namespace quorvel
