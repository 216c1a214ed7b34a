#pragma once

#include "core/player/media_track.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

namespace quorvel {

class MpvPlayer;

// A request about sound or tracks that cannot be carried out, with the
// French sentence that tells a person why.
class PlayerRequestError : public std::runtime_error {
public:
    explicit PlayerRequestError(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

// The sound and the tracks of a room's player: volume, mute, the audio and
// subtitle tracks and their choice, subtitle files and the subtitle delay.
// Like play and pause, every value is the engine's last report, never what
// was asked; a report that changes one emits its signal, on the Qt thread.
//
// It lives as long as its video controller, which attaches the player once it
// exists and detaches it when released; meanwhile the requests throw
// std::logic_error and the values keep their last state.
class PlayerSoundAndTracks : public QObject {
    Q_OBJECT

public:
    using Kind = MediaTrack::Kind;

    static constexpr int maxVolume = 100;

    explicit PlayerSoundAndTracks(QObject* parent = nullptr);

    // Observes the player's sound and tracks from now on.
    void attach(MpvPlayer& player);
    void detach();
    bool isAttached() const { return !m_player.isNull(); }

    // 0 to 100.
    int volume() const { return m_volume; }
    bool isMuted() const { return m_muted; }
    // Sound tracks first, then subtitle tracks, each in the file's order.
    const std::vector<MediaTrack>& tracks() const { return m_tracks; }
    // The chosen track of that kind; none when none is.
    std::optional<MediaTrack> selectedTrack(Kind kind) const;
    // Seconds the subtitles are shown later (earlier when negative).
    double subtitleDelay() const { return m_subtitleDelay; }

    // Each completes once the engine has taken the request. PlayerRequestError
    // for a request that makes no sense here, MpvError when the engine refuses.

    // Kept within 0 to 100.
    QCoro::Task<> setVolume(int volume);
    QCoro::Task<> setMuted(bool muted);
    // The track `id` of that kind, or none of that kind for no id.
    QCoro::Task<> selectTrack(Kind kind, std::optional<int> id);
    // Loads a subtitle file (.srt, .ass, .vtt or .sub) as a track of its own
    // and shows it.
    QCoro::Task<> addSubtitleFile(QString path);
    // Whole milliseconds.
    QCoro::Task<> setSubtitleDelay(double seconds);

Q_SIGNALS:
    void volumeChanged();
    void mutedChanged();
    void tracksChanged();
    void subtitleDelayChanged();

private:
    MpvPlayer& player() const;
    void setReportedVolume(double volume);
    void setReportedMuted(bool muted);
    void setReportedTracks(std::vector<MediaTrack> tracks);
    void setReportedSubtitleDelay(double seconds);

    QPointer<MpvPlayer> m_player;
    int m_volume = maxVolume;
    bool m_muted = false;
    std::vector<MediaTrack> m_tracks;
    double m_subtitleDelay = 0;
};

} // namespace quorvel
