/*
 * Keeps the local player on the entry the room's playlist points to, and lets this member move the
 * whole room on. Playlist changes come in through _onPlaylist, which hands the wanted fingerprints
 * to the matcher; _followCurrent then opens the file, waits for the search or reports it missing.
 * Position changes drive a countdown that ends in the same next() as the button. A move has two
 * halves that may finish in either order, the pause published for the room and the file opened or
 * found missing here; _playForTheRoom starts playback once both are done.
 */
#include "presentation/screens/room/room_playlist.h"

#include "core/errors/app_exception.h"
#include "core/player/video_duration_probe.h"
#include "core/utils/app_logger.h"
#include "core/utils/detached_task.h"
#include "data/services/file_hash_service.h"
#include "data/services/playlist_service.h"
#include "data/services/sync/sync_engine_service.h"
#include "data/services/user_session_notifier.h"
#include "presentation/providers/provider_container.h"
#include "presentation/screens/room/playlist_rules.h"
#include "presentation/screens/room/room_screen_state.h"

#include <QCoro/QCoroSignal>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>
#include <QUrl>

namespace quorvel {

using namespace std::chrono;

namespace {

const QString foldersKey = QStringLiteral("playlist/seriesFolders");

// Beyond this, a player still busy with the room's state is not waited for.
constexpr milliseconds applyLimit{5000};

// A file URL, as the file dialog gives it, or a path already.
QString localPath(const QString& file)
{
    // A plain path such as /videos/a.mkv has no file scheme, so isLocalFile is false and it comes
    // back unchanged.
    const QUrl url(file);
    return url.isLocalFile() ? url.toLocalFile() : file;
}

QString folderOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

} // namespace

// The room's fingerprint at this moment counts as the file already open, so _followCurrent does
// not open that video a second time.
RoomPlaylist::RoomPlaylist(ProviderContainer& container, RoomScreenState& room, QObject* parent)
    : QObject(parent), m_container(container), m_room(room),
      m_savedFolders(QSettings().value(foldersKey).toStringList()), m_openHash(room.room().videoHash)
{
    m_tick.setInterval(seconds(1));
    connect(&m_tick, &QTimer::timeout, this, &RoomPlaylist::_tick);
    connect(&m_matcher, &PlaylistMatcher::busyChanged, this, &RoomPlaylist::searchChanged);
    connect(&m_matcher, &PlaylistMatcher::progressChanged, this, &RoomPlaylist::searchChanged);
    connect(&m_matcher, &PlaylistMatcher::matchesChanged, this, &RoomPlaylist::changed);
    // A search that ends may have found the room's entry, or found it missing.
    connect(&m_matcher, &PlaylistMatcher::busyChanged, this, &RoomPlaylist::_followCurrent);
    connect(&room, &RoomScreenState::playerReadyChanged, this, &RoomPlaylist::_followCurrent);
    connect(&room, &RoomScreenState::videoChanged, this, [this] {
        if (SWVideoController* player = m_room.videoController())
            connect(player, &SWVideoController::positionChanged, this, &RoomPlaylist::_onPlayerMoved);
    });
}

void RoomPlaylist::start()
{
    m_started = true;
    _updateFolders();
    PlaylistStream& stream = m_container.playlistProvider(m_room.roomId());
    connect(&stream, &StreamEntrySignals::changed, this, &RoomPlaylist::_onPlaylist);
    // A stream that is already loaded may have sent its signal before the connection above, so its
    // value is taken at once; otherwise the first change brings it.
    if (!stream.isLoading())
        _onPlaylist();
}

void RoomPlaylist::stop()
{
    // Cleared first, so that a signal sent while the search is cancelled finds _followCurrent
    // closed and opens nothing.
    m_started = false;
    m_tick.stop();
    m_matcher.cancel();
    // The player is about to be released: nothing here follows it any more.
    if (SWVideoController* player = m_room.videoController())
        player->disconnect(this);
}

void RoomPlaylist::setRunFolders(const QStringList& folders)
{
    m_runFolders = folders;
    _updateFolders();
}

bool RoomPlaylist::isMatched(const PlaylistEntryModel& entry) const
{
    // The open file counts even when it lies in none of the searched folders, and so does a file
    // picked by hand.
    return entry.videoHash == m_openHash || m_picked.contains(entry.videoHash) ||
           m_matcher.pathFor(entry.videoHash).has_value();
}

QVariantList RoomPlaylist::entries() const
{
    QVariantList list;
    if (!m_playlist)
        return list;
    for (const PlaylistEntryModel& entry : m_playlist->entries) {
        list.append(QVariantMap{{QStringLiteral("index"), entry.index},
                                {QStringLiteral("title"), entry.title},
                                {QStringLiteral("current"), entry.index == m_playlist->current},
                                {QStringLiteral("matched"), isMatched(entry)},
                                {QStringLiteral("addedBy"), entry.addedByName}});
    }
    return list;
}

bool RoomPlaylist::canAdd() const
{
    return PlaylistRules::canAdd(m_playlist);
}

QUrl RoomPlaylist::videoFolder() const
{
    return QUrl::fromLocalFile(folderOf(m_room.videoPath()));
}

QString RoomPlaylist::countdownText() const
{
    return m_countdown < 0 ? QString() : PlaylistRules::countdownText(m_countdown);
}

void RoomPlaylist::addVideo(const QString& file)
{
    startDetached(_add(localPath(file)), QStringLiteral("add to playlist"));
}

QCoro::Task<> RoomPlaylist::_add(QString path)
{
    const std::optional<UserSessionModel> session = m_container.userSessionProvider().state();
    if (!session || !canAdd()) {
        // Only a full playlist is reported; without a session the request ends silently.
        if (session)
            Q_EMIT problem(QStringLiteral("La liste de lecture est pleine."));
        co_return;
    }
    // This object may be destroyed while the coroutine waits, so the pointer is checked after each
    // co_await before a member is touched.
    const QPointer<RoomPlaylist> self(this);
    // A count rather than a flag, since adds can overlap: with two running, the first to finish
    // leaves 1 and adding() stays true.
    ++m_adding;
    Q_EMIT addingChanged();
    const auto done = [self] {
        if (self && --self->m_adding == 0)
            Q_EMIT self->addingChanged();
    };
    const Result<QString> hash = co_await m_container.fileHashServiceProvider().computePartialHash(path);
    if (!self)
        co_return;
    if (hash.isFailure()) {
        done();
        Q_EMIT problem(exceptionText(hash.exception()));
        co_return;
    }
    microseconds duration{0};
    try {
        duration = co_await probeVideoDuration(path);
    } catch (const std::exception& error) {
        // An unreadable duration does not stop the add: the entry goes in with a duration of 0.
        AppLogger::error(QStringLiteral("Durée de la vidéo"), QString::fromUtf8(error.what()));
    }
    if (!self)
        co_return;
    const QString roomVideo = m_room.videoPath();
    // Describes the room's present video, credited to the host, and is sent along with the new
    // entry on each add.
    const PlaylistEntryModel first{.videoHash = m_room.room().videoHash,
                                   .duration = m_room.room().videoDuration,
                                   .sizeBytes = QFileInfo(roomVideo).size(),
                                   .title = PlaylistRules::titleOf(roomVideo),
                                   .addedById = m_room.room().hostId,
                                   .addedByName = m_room.room().hostName};
    const PlaylistEntryModel entry{.videoHash = hash.data(),
                                   .duration = duration,
                                   .sizeBytes = QFileInfo(path).size(),
                                   .title = PlaylistRules::titleOf(path),
                                   .addedById = session->id,
                                   .addedByName = session->name};
    const Result<int> kept = co_await m_container.playlistServiceProvider().addEntry(m_room.roomId(), first, entry);
    if (!self)
        co_return;
    done();
    if (kept.isFailure()) {
        Q_EMIT problem(exceptionText(kept.exception()));
        co_return;
    }
    // The file added here is known to be here, whatever the folders say.
    m_picked.insert(entry.videoHash, path);
    Q_EMIT added(kept.data(), entry.title);
}

void RoomPlaylist::next()
{
    startDetached(_next(), QStringLiteral("next episode"));
}

QCoro::Task<> RoomPlaylist::_next()
{
    if (!m_playlist || !m_playlist->nextEntry())
        co_return;
    // Copied, because m_playlist can be replaced by _onPlaylist during the waits below.
    const PlaylistEntryModel to = *m_playlist->nextEntry();
    const QPointer<RoomPlaylist> self(this);
    SyncEngineService& engine = m_container.syncEngineServiceProvider();
    // Noted before the write: the room's change may reach this player, and
    // the file open, before the write's answer does.
    m_move = Move{.index = to.index};
    const bool moved = co_await m_container.playlistServiceProvider().moveTo(m_room.roomId(), m_playlist->current, to);
    if (!self)
        co_return;
    // A refused move, or a screen stopped meanwhile, must not leave a pending move behind, or a
    // later open could start the room playing.
    if (!moved || !m_started) {
        m_move.reset();
        co_return;
    }
    // The room waits at the start of the new video until this member's
    // player has it open and plays, as a person's play does.
    co_await engine.publishPause(0us);
    // The move may have been replaced during the wait. If a second next() has set index 3 while
    // this one was for 2, this one ends without marking the other's pause as published.
    if (!self || !m_move || m_move->index != to.index)
        co_return;
    m_move->paused = true;
    _playForTheRoom();
}

void RoomPlaylist::_playForTheRoom()
{
    // Called after the pause, after an open and when a file is found missing; whichever comes last
    // gets through. If the file opens first, paused is still false and this returns, then _next
    // sets it and calls again.
    if (!m_move || !m_move->paused || !m_playlist || m_playlist->current != m_move->index)
        return;
    const PlaylistEntryModel* entry = m_playlist->currentEntry();
    if (entry && entry->videoHash == m_openHash && !m_opening) {
        // Reset before the play starts, so that a further call for the same move finds nothing to
        // do and the room is told to play once.
        m_move.reset();
        startDetached(_playWhenApplied(), QStringLiteral("play the next episode"));
    } else if (!m_missingText.isEmpty()) {
        // Moved by a member without the video: the room plays on all the same.
        m_move.reset();
        // There is no local file to start, so the play is published directly, at the same position
        // 0 as the pause before it.
        startDetached(m_container.syncEngineServiceProvider().publishPlay(0us),
                      QStringLiteral("play without the video"));
    }
}

QCoro::Task<> RoomPlaylist::_playWhenApplied()
{
    const QPointer<RoomPlaylist> self(this);
    // The follower may be putting the new file where the room is; a play
    // before that ends would be undone by it.
    while (m_room.isSyncing()) {
        co_await qCoro(&m_room, &RoomScreenState::isSyncingChanged, applyLimit);
        if (!self)
            co_return;
    }
    co_await m_room.follower().playOrPause(true);
}

void RoomPlaylist::cancelCountdown()
{
    // The local countdown is cleared without waiting for the write. m_countedFor stays set, so a
    // player still sitting at this end does not start counting again.
    if (m_playlist)
        startDetached(m_container.playlistServiceProvider().cancelAutoNext(m_room.roomId(), m_playlist->current),
                      QStringLiteral("cancel next episode"));
    _setCountdown(-1);
}

void RoomPlaylist::addFolder(const QString& folder)
{
    const QString path = QFileInfo(localPath(folder)).absoluteFilePath();
    if (m_savedFolders.contains(path))
        return;
    m_savedFolders.append(path);
    QSettings().setValue(foldersKey, m_savedFolders);
    Q_EMIT foldersChanged();
    _updateFolders();
}

void RoomPlaylist::removeFolder(const QString& folder)
{
    // Matches the stored string exactly, as folders() gives it; folders set for this run are not
    // in this list and stay.
    if (!m_savedFolders.removeOne(folder))
        return;
    QSettings().setValue(foldersKey, m_savedFolders);
    Q_EMIT foldersChanged();
    _updateFolders();
}

void RoomPlaylist::pickMissing(const QString& file)
{
    startDetached(_pick(localPath(file)), QStringLiteral("pick missing file"));
}

QCoro::Task<> RoomPlaylist::_pick(QString path)
{
    if (!m_playlist || !m_playlist->currentEntry())
        co_return;
    // The pick belongs to the entry that was missing when it was made, even if the room moves on
    // while the file is hashed.
    const PlaylistEntryModel entry = *m_playlist->currentEntry();
    const QPointer<RoomPlaylist> self(this);
    const Result<QString> hash = co_await m_container.fileHashServiceProvider().computePartialHash(path);
    if (!self)
        co_return;
    // A file that cannot be read and one with another fingerprint get the same message, and
    // neither is kept.
    if (hash.isFailure() || hash.data() != entry.videoHash) {
        Q_EMIT problem(PlaylistRules::wrongFileText(entry.title));
        co_return;
    }
    // Stored before _followCurrent, which looks here for the path. If the room has moved on, the
    // pick stays for that entry and the new current one is followed instead.
    m_picked.insert(entry.videoHash, path);
    Q_EMIT changed();
    _followCurrent();
}

void RoomPlaylist::_onPlaylist()
{
    const std::optional<PlaylistModel>& value = m_container.playlistProvider(m_room.roomId()).value().value();
    // A change signal that leaves the playlist equal stops here, so the matcher is not given the
    // same list again.
    if (value == m_playlist)
        return;
    m_playlist = value;
    QList<WantedVideo> wanted;
    if (m_playlist) {
        for (const PlaylistEntryModel& entry : m_playlist->entries)
            wanted.append({entry.videoHash, entry.sizeBytes});
    }
    // Handed over before _followCurrent below, which asks the matcher about these entries. Without
    // a playlist the list is empty, which drops the earlier wishes.
    m_matcher.setWanted(wanted);
    // Someone said not to move on at this end, or the room has moved on.
    if (m_countdown >= 0 && (!PlaylistRules::countsDown(m_playlist) || m_countedFor != m_playlist->current))
        _setCountdown(-1);
    Q_EMIT changed();
    _followCurrent();
}

void RoomPlaylist::_followCurrent()
{
    // This can be called at any time and simply returns when it is too early. While a file is
    // opening it leaves the matter to _open, which calls back here when done, so two opens do not
    // overlap.
    if (!m_started || !m_playlist || !m_room.playerReady() || m_opening)
        return;
    const PlaylistEntryModel* entry = m_playlist->currentEntry();
    if (!entry || entry->videoHash == m_openHash) {
        _setMissing({});
        return;
    }
    // A file picked by hand wins over one the search found for the same fingerprint.
    std::optional<QString> path = m_picked.contains(entry->videoHash) ? std::optional(m_picked[entry->videoHash])
                                                                      : m_matcher.pathFor(entry->videoHash);
    if (path) {
        startDetached(_open(*entry, *path), QStringLiteral("open episode"));
        return;
    }
    // Told once the search has looked everywhere; the room goes on meanwhile.
    if (m_matcher.busy())
        return;
    // The video is held on the step from nothing missing to something missing; a second missing
    // entry in a row finds the text already set and does not hold again.
    if (m_missingText.isEmpty())
        m_room.holdVideo();
    _setMissing(PlaylistRules::missingText(entry->title));
    _playForTheRoom();
}

// The entry and path are taken by value, because the caller's entry points into m_playlist, which
// may change before the file is open.
QCoro::Task<> RoomPlaylist::_open(PlaylistEntryModel entry, QString path)
{
    const QPointer<RoomPlaylist> self(this);
    // Set before the first wait, so that _followCurrent and _onPlayerMoved stand back while the
    // player changes files.
    m_opening = entry.videoHash;
    const bool isOpen = co_await m_room.openVideo(path);
    if (!self)
        co_return;
    m_opening.reset();
    if (!isOpen) {
        // Forgetting the pick lets the next _followCurrent fall back on a path from the matcher.
        m_picked.remove(entry.videoHash);
        _setMissing(PlaylistRules::missingText(entry.title));
        co_return;
    }
    m_openHash = entry.videoHash;
    _setMissing({});
    Q_EMIT changed();
    Q_EMIT opened(entry.title);
    _playForTheRoom();
    // The room may have moved on again while this one opened.
    _followCurrent();
}

// Runs on each position change. The first one at the end starts the countdown and the rest of that
// end are ignored through m_countedFor; a position away from the end clears both.
void RoomPlaylist::_onPlayerMoved()
{
    const SWVideoController* player = m_room.videoController();
    if (!m_started || !player || m_opening)
        return;
    const bool atEnd = PlaylistRules::atEnd(player->position(), player->duration());
    if (!atEnd) {
        // Back from the end: the next end counts down again.
        if (m_countdown >= 0)
            _setCountdown(-1);
        m_countedFor.reset();
        return;
    }
    // Only the room's entry, open here, counts down, once per end.
    if (!PlaylistRules::countsDown(m_playlist) || m_countedFor == m_playlist->current || !m_playlist->currentEntry() ||
        m_playlist->currentEntry()->videoHash != m_openHash)
        return;
    // Remembered by entry index, so another entry's end is counted afresh even without a seek
    // back.
    m_countedFor = m_playlist->current;
    _setCountdown(PlaylistRules::countdownSeconds);
}

void RoomPlaylist::_tick()
{
    // From 3 the ticks show 2, then 1, and the third one clears the countdown and moves on, so 0
    // is not shown.
    if (m_countdown > 1) {
        _setCountdown(m_countdown - 1);
        return;
    }
    _setCountdown(-1);
    // Every member counting down moves the room; the first move wins and
    // the others find the room moved already.
    next();
}

// The folder of the player's own video goes first, then the saved folders, then those of this run.
// The whole list is built anew each time.
void RoomPlaylist::_updateFolders()
{
    QStringList folders{folderOf(m_room.videoPath())};
    folders += m_savedFolders;
    folders += m_runFolders;
    m_matcher.setFolders(folders);
}

void RoomPlaylist::_setMissing(const QString& text)
{
    // Callers repeat the same text freely; only a change is logged and signalled. An empty text
    // means nothing is missing.
    if (text == m_missingText)
        return;
    m_missingText = text;
    if (!text.isEmpty())
        AppLogger::warning(text);
    Q_EMIT changed();
}

void RoomPlaylist::_setCountdown(int seconds)
{
    if (seconds == m_countdown)
        return;
    m_countdown = seconds;
    // A running timer is left alone, as each tick comes through here with a lower number;
    // restarting it would shift the next second.
    if (seconds < 0)
        m_tick.stop();
    else if (!m_tick.isActive())
        m_tick.start();
    Q_EMIT countdownChanged();
}

} // namespace quorvel
