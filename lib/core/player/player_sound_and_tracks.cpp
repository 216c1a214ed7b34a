/*
 * Passes requests about sound and tracks to the attached player as mpv commands, and keeps the
 * values the player reports back. The two directions are separate: a request checks its input and
 * awaits the command without touching the stored value, which changes only when an observer set up
 * in attach calls one of the setReported methods. Those store the value and signal only a real
 * change. Requests need an attached player, while the stored values can be read at any time.
 */
#include "core/player/player_sound_and_tracks.h"

#include "core/player/mpv_names.h"
#include "core/player/mpv_player.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace quorvel {

PlayerRequestError::PlayerRequestError(const QString& message) : std::runtime_error(message.toStdString()) {}

PlayerSoundAndTracks::PlayerSoundAndTracks(QObject* parent) : QObject(parent) {}

void PlayerSoundAndTracks::attach(MpvPlayer& player)
{
    // Set before the observers are added, because they drop any report whose player is not the
    // attached one.
    m_player = &player;
    // The player may outlive this object, and reports on after a detach.
    const QPointer<PlayerSoundAndTracks> self(this);
    // Only the address of the player is compared, so a report from a player that was detached or
    // replaced by another is ignored.
    const auto reporting = [self, &player] { return self && self->m_player == &player; };
    player.observeDouble(mpv_name::volume, [self, reporting](double volume) {
        if (reporting())
            self->setReportedVolume(volume);
    });
    player.observeFlag(mpv_name::mute, [self, reporting](bool muted) {
        if (reporting())
            self->setReportedMuted(muted);
    });
    player.observeNode(mpv_name::trackList, [self, reporting](const Json& list) {
        if (reporting())
            self->setReportedTracks(tracksFromTrackList(list));
    });
    player.observeDouble(mpv_name::subtitleDelay, [self, reporting](double seconds) {
        if (reporting())
            self->setReportedSubtitleDelay(seconds);
    });
}

void PlayerSoundAndTracks::detach()
{
    // The observers stay registered with the player; clearing the pointer is what makes them
    // ignore its reports, and makes later requests throw.
    m_player = nullptr;
}

std::optional<MediaTrack> PlayerSoundAndTracks::selectedTrack(Kind kind) const
{
    const auto found = std::find_if(m_tracks.begin(), m_tracks.end(),
                                    [kind](const MediaTrack& track) { return track.kind == kind && track.selected; });
    if (found == m_tracks.end())
        return std::nullopt;
    return *found;
}

QCoro::Task<> PlayerSoundAndTracks::setVolume(int volume)
{
    // Out-of-range volumes are clamped rather than refused: 130 is sent as 100 and -5 as 0.
    co_await player().command(mpv_name::set, mpv_name::volume, QByteArray::number(std::clamp(volume, 0, maxVolume)));
}

QCoro::Task<> PlayerSoundAndTracks::setMuted(bool muted)
{
    co_await player().command(mpv_name::set, mpv_name::mute, muted ? mpv_name::yes : mpv_name::no);
}

QCoro::Task<> PlayerSoundAndTracks::selectTrack(Kind kind, std::optional<int> id)
{
    // Taken first, so that a missing player is reported before an unknown track is.
    MpvPlayer& engine = player();
    const char* property = kind == Kind::audio ? mpv_name::audioTrack : mpv_name::subtitleTrack;
    if (!id) {
        co_await engine.command(mpv_name::set, property, mpv_name::no);
        co_return;
    }
    // The kind is compared too, because mpv numbers audio and subtitle tracks separately: both
    // kinds can have a track 1.
    const bool known = std::any_of(m_tracks.begin(), m_tracks.end(),
                                   [&](const MediaTrack& track) { return track.kind == kind && track.id == *id; });
    if (!known) {
        const QString kindText = kind == Kind::audio ? QStringLiteral("audio") : QStringLiteral("de sous-titres");
        throw PlayerRequestError(u"Aucune piste " % kindText % u" n° " % QString::number(*id) % u'.');
    }
    co_await engine.command(mpv_name::set, property, QByteArray::number(*id));
}

QCoro::Task<> PlayerSoundAndTracks::addSubtitleFile(QString path)
{
    MpvPlayer& engine = player();
    const QFileInfo file(path);
    // Only the part after the last dot counts, in lower case, so "film.fr.SRT" passes as "srt".
    if (!subtitleFileSuffixes().contains(file.suffix().toLower())) {
        throw PlayerRequestError(u"Ce fichier n'est pas un fichier de sous-titres (.srt, .ass, .vtt ou .sub) : " %
                                 file.fileName());
    }
    // Also refuses a directory whose name ends in one of the suffixes.
    if (!file.isFile())
        throw PlayerRequestError(u"Fichier de sous-titres introuvable : " % path);
    if (!file.isReadable())
        throw PlayerRequestError(u"Fichier de sous-titres illisible : " % path);
    try {
        co_await engine.command(mpv_name::addSubtitles, path.toUtf8(), mpv_name::select);
    } catch (const MpvError&) {
        // The engine could not read subtitles from it.
        throw PlayerRequestError(u"Fichier de sous-titres illisible : " % path);
    }
}

QCoro::Task<> PlayerSoundAndTracks::setSubtitleDelay(double seconds)
{
    // Rounded to whole milliseconds before formatting: 0.1237 becomes 124, sent as "0.124".
    const double milliseconds = std::round(seconds * 1000.0);
    co_await player().command(mpv_name::set, mpv_name::subtitleDelay,
                              QByteArray::number(milliseconds / 1000.0, 'f', 3));
}

MpvPlayer& PlayerSoundAndTracks::player() const
{
    // The pointer is also null once the player has been destroyed, even without a detach.
    if (!m_player)
        throw std::logic_error("the player's sound and tracks have no player: it is not open, or it was released");
    return *m_player;
}

// Each signals last: a receiver may act on the new value at once.
void PlayerSoundAndTracks::setReportedVolume(double volume)
{
    // Compared after rounding: a report of 54.6 is stored as 55, and a following 55.2 emits
    // nothing.
    if (const int rounded = static_cast<int>(std::lround(volume)); std::exchange(m_volume, rounded) != rounded)
        Q_EMIT volumeChanged();
}

void PlayerSoundAndTracks::setReportedMuted(bool muted)
{
    if (std::exchange(m_muted, muted) != muted)
        Q_EMIT mutedChanged();
}

void PlayerSoundAndTracks::setReportedTracks(std::vector<MediaTrack> tracks)
{
    // Sound tracks first, whatever the order of the file's streams.
    std::stable_partition(tracks.begin(), tracks.end(),
                          [](const MediaTrack& track) { return track.kind == Kind::audio; });
    // Compared after the partition, since m_tracks is kept in that order; otherwise a file listing
    // subtitles first would signal on every identical report.
    if (tracks == m_tracks)
        return;
    m_tracks = std::move(tracks);
    Q_EMIT tracksChanged();
}

void PlayerSoundAndTracks::setReportedSubtitleDelay(double seconds)
{
    if (std::exchange(m_subtitleDelay, seconds) != seconds)
        Q_EMIT subtitleDelayChanged();
}

} // namespace quorvel
