/*
 * Works out the playlist's titles, limits, end of video and displayed French texts from the
 * arguments alone, keeping no state between calls.
 */
#include "presentation/screens/room/playlist_rules.h"

#include <QFileInfo>

namespace quorvel {

QString PlaylistRules::titleOf(const QString& path)
{
    // Windows paths keep their backslashes on every platform.
    QString normalised = path;
    // Outside Windows, QFileInfo splits at forward slashes only: without this, "C:\Films\a.mkv"
    // would come back whole instead of as "a.mkv".
    normalised.replace(u'\\', u'/');
    return QFileInfo(normalised).fileName();
}

bool PlaylistRules::canAdd(const std::optional<PlaylistModel>& playlist)
{
    return !playlist || (playlist->entries.size() < PlaylistModel::maxEntries &&
                         playlist->nextFreeIndex() < PlaylistModel::maxEntries);
}

bool PlaylistRules::atEnd(std::chrono::microseconds position, std::chrono::microseconds duration)
{
    // A duration of 500 ms or less, 0 included, never counts as ended; for 60 s the end begins at
    // 59.5 s.
    return duration > endMargin && position >= duration - endMargin;
}

bool PlaylistRules::countsDown(const std::optional<PlaylistModel>& playlist)
{
    // A cancellation holds for one entry: once `current` differs from it, the countdown is allowed
    // again.
    return playlist && playlist->nextEntry() && playlist->autoNextCancelled != playlist->current;
}

QString PlaylistRules::missingText(const QString& title)
{
    return u"Fichier introuvable : " % title;
}

QString PlaylistRules::countdownText(int secondsLeft)
{
    return u"Épisode suivant dans " % QString::number(secondsLeft) % u" s";
}

QString PlaylistRules::wrongFileText(const QString& title)
{
    return u"Ce fichier n'est pas « " % title % u" » : son empreinte diffère.";
}

} // namespace quorvel
