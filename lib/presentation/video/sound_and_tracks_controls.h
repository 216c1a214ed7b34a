#pragma once

#include "core/player/player_sound_and_tracks.h"
#include "presentation/video/player_preferences.h"
#include "presentation/video/track_list_model.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace quorvel {

// The room player's sound and tracks as the video controls and the keys use
// them: volume and mute, the tracks menu, a subtitle file, the subtitle
// delay, and the short notice shown over the picture while one changes. The
// values shown are the player's own reports.
//
// The person's sound is kept in the user's settings and set again on the next
// start; a track chosen in a room is taken again for the next file of that
// room. Requests that fail are told as a notice and by `failed`, and logged.
class SoundAndTracksControls : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the room screen around its player")

public:
    using Kind = MediaTrack::Kind;

    // Follows `sound` for the room `roomId`, and sets it to the saved sound
    // when its player is attached. Nothing can be changed while it has no
    // player (null, not attached yet, or released).
    // The subtitle file dialog starts in `videoFolder`.
    SoundAndTracksControls(PlayerSoundAndTracks* sound, QString roomId, QUrl videoFolder = QUrl(),
                           QObject* parent = nullptr);

    Q_PROPERTY(int volume READ volume NOTIFY volumeChanged)
    int volume() const;
    Q_PROPERTY(bool muted READ muted NOTIFY mutedChanged)
    bool muted() const;
    Q_PROPERTY(quorvel::TrackListModel* audioTracks READ audioTracks CONSTANT)
    TrackListModel* audioTracks() { return &m_audioTracks; }
    Q_PROPERTY(quorvel::TrackListModel* subtitleTracks READ subtitleTracks CONSTANT)
    TrackListModel* subtitleTracks() { return &m_subtitleTracks; }
    // What the notice over the picture says, and the level it draws (0 to
    // 100; -1 for none).
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    QString notice() const;
    Q_PROPERTY(int noticeLevel READ noticeLevel NOTIFY noticeChanged)
    int noticeLevel() const;
    // The file dialog's filter for subtitle files, its patterns, and where it
    // starts. The desktop's own dialog shows where there is one, as for videos.
    Q_PROPERTY(QStringList subtitleFileFilters READ subtitleFileFilters CONSTANT)
    static QStringList subtitleFileFilters();
    Q_PROPERTY(QStringList subtitleFilePatterns READ subtitleFilePatterns CONSTANT)
    static QStringList subtitleFilePatterns();
    Q_PROPERTY(bool nativeFileDialog READ nativeFileDialog CONSTANT)
    static bool nativeFileDialog();
    Q_PROPERTY(QUrl subtitleFolder READ subtitleFolder CONSTANT)
    QUrl subtitleFolder() const { return m_videoFolder; }
    // Whether the volume slider fits beside the other controls of a view
    // that wide; without it the button, the wheel and the keys remain.
    Q_INVOKABLE static bool roomForVolumeSlider(double viewWidth) { return viewWidth >= minWidthForVolumeSlider; }
    static constexpr double minWidthForVolumeSlider = 420;

    // What it follows; null when nothing.
    PlayerSoundAndTracks* sound() const { return m_sound; }

    // The level, within 0 to 100.
    Q_INVOKABLE void setVolume(int volume);
    // Up (positive) or down by `steps` of volumeStep.
    Q_INVOKABLE void stepVolume(int steps);
    // A turn of the wheel, in eighths of a degree as Qt reports it: a notch
    // is one step; a touchpad's small turns add up to one.
    Q_INVOKABLE void turnWheel(int angleDelta);
    Q_INVOKABLE void toggleMute();
    void setMuted(bool muted);
    // The entry at `row` of audioTracks or subtitleTracks.
    Q_INVOKABLE void chooseAudioTrack(int row);
    Q_INVOKABLE void chooseSubtitleTrack(int row);
    // The track `id` of that kind, or none of it.
    void selectTrack(Kind kind, std::optional<int> id);
    // A subtitle file chosen in the file dialog; an empty one (the dialog
    // was cancelled) changes nothing.
    Q_INVOKABLE void loadSubtitleFile(const QUrl& file);
    void loadSubtitlePath(const QString& path);
    // Later (positive) or earlier by `steps` of a tenth of a second.
    Q_INVOKABLE void shiftSubtitleDelay(int steps);
    void setSubtitleDelay(double seconds);

    // The notice's texts.
    static QString volumeNotice(int volume, bool muted);
    // "Décalage des sous-titres : +0,3 s", the decimal comma as French writes it.
    static QString subtitleDelayNotice(double seconds);
    // Whole steps of a wheel's turns added up; `remainder` keeps what is left of a step.
    static int wheelSteps(int angleDelta, int& remainder);

    static constexpr int volumeStep = 5;
    static constexpr double subtitleDelayStep = 0.1;

Q_SIGNALS:
    void volumeChanged();
    void mutedChanged();
    void noticeChanged();
    // A change was asked for: the notice shows, briefly.
    void noticeShown();
    // A request failed, for the reason told.
    void failed(const QString& message);

private:
    enum class Notice { none, volume, subtitleDelay, message };

    bool canRequest() const;
    void applySavedSound();
    // Takes the room's kept track choices for a newly opened file.
    void onTracksChanged();
    void requestVolume(int volume, bool remember);
    void requestMuted(bool muted, bool remember);
    void requestSubtitleDelay(double seconds);
    void requestTrack(Kind kind, std::optional<int> id, bool remember);
    void show(Notice notice);
    void fail(const QString& message);
    // Runs `request` without waiting; `settled` is called once it has
    // succeeded or failed.
    void carryOut(QCoro::Task<> request, const QString& operation, std::function<void()> settled = {});
    QCoro::Task<> awaitRequest(QCoro::Task<> request, QString operation, std::function<void()> settled);

    QPointer<PlayerSoundAndTracks> m_sound;
    const QString m_roomId;
    const QUrl m_videoFolder;
    TrackListModel m_audioTracks{Kind::audio};
    TrackListModel m_subtitleTracks{Kind::subtitle};
    // The sound the person last asked for, while requests are under way:
    // steps go on from there rather than from a report not yet come.
    playerPreferences::Sound m_wantedSound;
    int m_soundRequests = 0;
    double m_wantedDelay = 0;
    int m_delayRequests = 0;
    int m_wheelRemainder = 0;
    // Whether the kept choice was taken for the file's tracks of each kind.
    bool m_audioChoiceTaken = false;
    bool m_subtitleChoiceTaken = false;
    Notice m_notice = Notice::none;
    QString m_message;
};

} // namespace quorvel
