/*
 * Keeps the sound and each room's track choices in QSettings, and finds the track of a new file
 * that answers a kept choice. A choice is saved by language and title under its room and kind, and
 * each save also moves the room to the front of a list that decides whose choices are dropped.
 * Saving syncs at once and logs a failed write, while reading gives nothing when no usable value
 * is stored.
 */
#include "presentation/video/player_preferences.h"

#include "core/utils/app_logger.h"

#include <QSettings>

#include <algorithm>

namespace quorvel {

// No track becomes an explicit choice of none, which is different from having no saved choice at
// all.
TrackChoice TrackChoice::of(const std::optional<MediaTrack>& track)
{
    if (!track)
        return {.none = true};
    return {.language = track->language, .title = track->title};
}

std::optional<TrackPick> pickTrack(const std::vector<MediaTrack>& tracks, MediaTrack::Kind kind,
                                   const TrackChoice& choice)
{
    // A pick without an id asks for no track of this kind; an empty optional, returned further
    // down, asks for no change.
    if (choice.none)
        return TrackPick{};
    const auto firstWhere = [&](auto&& matches) -> std::optional<TrackPick> {
        const auto found = std::find_if(tracks.begin(), tracks.end(),
                                        [&](const MediaTrack& track) { return track.kind == kind && matches(track); });
        if (found == tracks.end())
            return std::nullopt;
        return TrackPick{found->id};
    };
    // The exact match is tried over the whole list first. For a choice of "fr" with title "B",
    // tracks 1 (fr, A) and 2 (fr, B) give 2; without track 2, the language alone gives 1. A choice
    // with neither language nor title can still match a track that also has neither.
    if (auto same = firstWhere(
            [&](const MediaTrack& track) { return track.language == choice.language && track.title == choice.title; }))
        return same;
    // Without a language, a title alone says too little to choose by.
    if (choice.language.isEmpty())
        return std::nullopt;
    return firstWhere([&](const MediaTrack& track) { return track.language == choice.language; });
}

namespace playerPreferences {

namespace {

const QString volumeSetting = QStringLiteral("player/volume");
const QString mutedSetting = QStringLiteral("player/muted");
// The rooms with kept choices, the latest first.
const QString recentRoomsSetting = QStringLiteral("player/roomsWithTrackChoices");

QString roomTracksGroup(const QString& roomId)
{
    return u"rooms/" % roomId % u"/tracks";
}

QString trackGroup(const QString& roomId, MediaTrack::Kind kind)
{
    return roomTracksGroup(roomId) % u'/' % QLatin1String(trackKindName(kind));
}

// The room goes first; the choices of rooms beyond the limit go.
void rememberRoom(QSettings& settings, const QString& roomId)
{
    // Removing the room before putting it in front keeps it listed once: A, B, C with C chosen
    // becomes C, A, B.
    QStringList rooms = settings.value(recentRoomsSetting).toStringList();
    rooms.removeAll(roomId);
    rooms.prepend(roomId);
    // Removing a group deletes the keys beneath it, so both kinds of track go. With 50 rooms
    // listed, a new one makes 51 and the last is dropped.
    while (rooms.size() > maxRoomsWithTrackChoices)
        settings.remove(roomTracksGroup(rooms.takeLast()));
    settings.setValue(recentRoomsSetting, rooms);
}

void reportWriteFailure(const QSettings& settings)
{
    if (settings.status() != QSettings::NoError)
        AppLogger::error(QStringLiteral("Réglages"), QString(u"Écriture impossible : " % settings.fileName()));
}

} // namespace

std::optional<Sound> sound()
{
    const QSettings settings;
    // The volume key stands for the whole sound: without it the muted setting is not read either.
    if (!settings.contains(volumeSetting))
        return std::nullopt;
    bool isNumber = false;
    const int volume = settings.value(volumeSetting).toInt(&isNumber);
    if (!isNumber) {
        AppLogger::warning(u"Réglages : volume ignoré, invalide : " % settings.value(volumeSetting).toString());
        return std::nullopt;
    }
    // The stored text may have been edited by hand, so the volume is brought into range: 140 is
    // read as 100. A missing muted setting reads as false.
    return Sound{std::clamp(volume, 0, 100), settings.value(mutedSetting).toBool()};
}

void saveSound(const Sound& sound)
{
    QSettings settings;
    settings.setValue(volumeSetting, sound.volume);
    settings.setValue(mutedSetting, sound.muted);
    // Written now rather than later, so that the status checked next covers this save.
    settings.sync();
    reportWriteFailure(settings);
}

std::optional<TrackChoice> trackChoice(const QString& roomId, MediaTrack::Kind kind)
{
    QSettings settings;
    settings.beginGroup(trackGroup(roomId, kind));
    // Each save writes this key, whatever the choice, so its presence tells a kept choice from
    // none kept.
    if (!settings.contains(QStringLiteral("none")))
        return std::nullopt;
    return TrackChoice{.none = settings.value(QStringLiteral("none")).toBool(),
                       .language = settings.value(QStringLiteral("language")).toString(),
                       .title = settings.value(QStringLiteral("title")).toString()};
}

void saveTrackChoice(const QString& roomId, MediaTrack::Kind kind, const TrackChoice& choice)
{
    QSettings settings;
    settings.beginGroup(trackGroup(roomId, kind));
    settings.setValue(QStringLiteral("none"), choice.none);
    settings.setValue(QStringLiteral("language"), choice.language);
    settings.setValue(QStringLiteral("title"), choice.title);
    // The group has to be closed first: keys are relative to the open group, and the list of rooms
    // would otherwise be written inside this room's tracks.
    settings.endGroup();
    rememberRoom(settings, roomId);
    settings.sync();
    reportWriteFailure(settings);
}

} // namespace playerPreferences

} // namespace quorvel
