/*
 * Turns what a person does with sound, tracks and subtitles into requests to the player, and shows
 * the result as a short notice. A request passes through one of the request methods, which checks
 * that the player is attached, saves the choice where it is to be remembered, and hands the task
 * to carryOut. While requests are pending, the wanted values are kept here so that quick repeated
 * steps add up. The player's signals refresh the notice and the track lists, and a file's first
 * listed tracks bring back the room's saved choice.
 */
#include "presentation/video/sound_and_tracks_controls.h"

#include "core/player/mpv_player.h"
#include "core/utils/app_logger.h"
#include "core/utils/detached_task.h"
#include "presentation/screens/home/video_picker.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace quorvel {

namespace {

// What Qt reports for one notch of a wheel.
constexpr int wheelNotch = 120;

// Repeated steps of a tenth gather binary error: 0.1 added three times gives 0.30000000000000004,
// which becomes 0.3 again here.
double wholeTenths(double seconds)
{
    return std::round(seconds * 10.0) / 10.0;
}

} // namespace

SoundAndTracksControls::SoundAndTracksControls(PlayerSoundAndTracks* sound, QString roomId, QUrl videoFolder,
                                               QObject* parent)
    : QObject(parent), m_sound(sound), m_roomId(std::move(roomId)), m_videoFolder(std::move(videoFolder))
{
    // Without a player the object still works for its readers: full volume, not muted, no tracks,
    // and requests that do nothing.
    if (!sound)
        return;
    // The notice's text is built from the player's current values, so a notice about the volume
    // has to be read again when they change.
    connect(sound, &PlayerSoundAndTracks::volumeChanged, this, [this] {
        Q_EMIT volumeChanged();
        if (m_notice == Notice::volume)
            Q_EMIT noticeChanged();
    });
    connect(sound, &PlayerSoundAndTracks::mutedChanged, this, [this] {
        Q_EMIT mutedChanged();
        if (m_notice == Notice::volume)
            Q_EMIT noticeChanged();
    });
    connect(sound, &PlayerSoundAndTracks::subtitleDelayChanged, this, [this] {
        if (m_notice == Notice::subtitleDelay)
            Q_EMIT noticeChanged();
    });
    connect(sound, &PlayerSoundAndTracks::tracksChanged, this, &SoundAndTracksControls::onTracksChanged);
    // Tracks listed before the connection was made will send no signal, so they are read once
    // here.
    onTracksChanged();
    applySavedSound();
}

int SoundAndTracksControls::volume() const
{
    return m_sound ? m_sound->volume() : PlayerSoundAndTracks::maxVolume;
}

bool SoundAndTracksControls::muted() const
{
    return m_sound && m_sound->isMuted();
}

bool SoundAndTracksControls::canRequest() const
{
    return m_sound && m_sound->isAttached();
}

void SoundAndTracksControls::applySavedSound()
{
    const std::optional<playerPreferences::Sound> saved = playerPreferences::sound();
    if (!saved || !canRequest())
        return;
    // Restored values are not saved again. The muted request follows while the volume request may
    // still be pending, and then builds on the same wanted sound.
    requestVolume(saved->volume, false);
    requestMuted(saved->muted, false);
}

void SoundAndTracksControls::onTracksChanged()
{
    const std::vector<MediaTrack> tracks = m_sound ? m_sound->tracks() : std::vector<MediaTrack>();
    m_audioTracks.setTracks(tracks);
    m_subtitleTracks.setTracks(tracks);
    // A file without tracks is being replaced: the next one takes the room's choice again.
    if (tracks.empty()) {
        m_audioChoiceTaken = m_subtitleChoiceTaken = false;
        return;
    }
    for (const auto& [kind, taken] :
         {std::pair{Kind::audio, &m_audioChoiceTaken}, std::pair{Kind::subtitle, &m_subtitleChoiceTaken}}) {
        // Each kind is handled by itself: when only audio is listed so far, the subtitle choice
        // stays open for a later change of the tracks.
        const bool hasKind =
            std::any_of(tracks.begin(), tracks.end(), [kind](const MediaTrack& track) { return track.kind == kind; });
        // The choice counts as taken even when none was saved or none matches. Tracks added later
        // to the same file, such as a loaded subtitle file, then do not override what is selected.
        if (*taken || !hasKind)
            continue;
        *taken = true;
        const std::optional<TrackChoice> choice = playerPreferences::trackChoice(m_roomId, kind);
        // Asked even when it looks chosen already: the engine lists a file's
        // tracks before it makes its own choice among them.
        if (const std::optional<TrackPick> pick = choice ? pickTrack(tracks, kind, *choice) : std::nullopt)
            requestTrack(kind, pick->id, false);
    }
}

void SoundAndTracksControls::setVolume(int volume)
{
    requestVolume(volume, true);
    show(Notice::volume);
}

void SoundAndTracksControls::stepVolume(int steps)
{
    // The player's volume lags behind while a request is pending. Two quick steps up from 50 must
    // ask for 50 plus one step, then 50 plus two; reading the player each time could ask for the
    // first value twice.
    const int from = m_soundRequests > 0 ? m_wantedSound.volume : volume();
    setVolume(from + steps * volumeStep);
}

void SoundAndTracksControls::turnWheel(int angleDelta)
{
    if (const int steps = wheelSteps(angleDelta, m_wheelRemainder); steps != 0)
        stepVolume(steps);
}

void SoundAndTracksControls::toggleMute()
{
    // As with the volume, a pending wish is what gets reversed, so two quick presses end where
    // they began.
    setMuted(!(m_soundRequests > 0 ? m_wantedSound.muted : muted()));
}

void SoundAndTracksControls::setMuted(bool muted)
{
    requestMuted(muted, true);
    show(Notice::volume);
}

void SoundAndTracksControls::chooseAudioTrack(int row)
{
    // The outer optional is empty when the row gives nothing to select; the inner one is empty
    // when the row stands for no track, which is a valid choice.
    if (const std::optional<std::optional<int>> id = m_audioTracks.trackIdAt(row))
        selectTrack(Kind::audio, *id);
}

void SoundAndTracksControls::chooseSubtitleTrack(int row)
{
    if (const std::optional<std::optional<int>> id = m_subtitleTracks.trackIdAt(row))
        selectTrack(Kind::subtitle, *id);
}

void SoundAndTracksControls::selectTrack(Kind kind, std::optional<int> id)
{
    requestTrack(kind, id, true);
}

void SoundAndTracksControls::loadSubtitleFile(const QUrl& file)
{
    // The player is given a file path, so a URL that is not local, or has no path, is ignored.
    if (file.isLocalFile() && !file.toLocalFile().isEmpty())
        loadSubtitlePath(file.toLocalFile());
}

void SoundAndTracksControls::loadSubtitlePath(const QString& path)
{
    if (canRequest())
        carryOut(m_sound->addSubtitleFile(path), QStringLiteral("sub-add"));
}

void SoundAndTracksControls::shiftSubtitleDelay(int steps)
{
    // Steps start from the delay last asked for while a request is pending, else from the
    // player's, or from zero without a player.
    const double from = m_delayRequests > 0 ? m_wantedDelay : (m_sound ? m_sound->subtitleDelay() : 0.0);
    setSubtitleDelay(wholeTenths(from + steps * subtitleDelayStep));
}

void SoundAndTracksControls::setSubtitleDelay(double seconds)
{
    requestSubtitleDelay(seconds);
    show(Notice::subtitleDelay);
}

// What a person asks for is kept as it is asked: a player released right
// after, as when leaving at once, would never tell its answer.
void SoundAndTracksControls::requestVolume(int volume, bool remember)
{
    if (!canRequest())
        return;
    // With nothing pending, the player's own values are the starting point. Both are taken because
    // volume and muted are saved together; otherwise saving one would write an outdated value for
    // the other.
    if (m_soundRequests == 0)
        m_wantedSound = {m_sound->volume(), m_sound->isMuted()};
    // Clamped before it is saved and sent, so further steps start from a reachable value: steps
    // beyond the maximum do not pile up to be undone later.
    m_wantedSound.volume = std::clamp(volume, 0, PlayerSoundAndTracks::maxVolume);
    if (remember)
        playerPreferences::saveSound(m_wantedSound);
    ++m_soundRequests;
    // The count falls once the request has ended, whether it worked or failed. At zero the wanted
    // sound is no longer used, and a refused value is forgotten in favour of the player's.
    carryOut(m_sound->setVolume(m_wantedSound.volume), QStringLiteral("volume"), [this] { --m_soundRequests; });
}

void SoundAndTracksControls::requestMuted(bool muted, bool remember)
{
    if (!canRequest())
        return;
    if (m_soundRequests == 0)
        m_wantedSound = {m_sound->volume(), m_sound->isMuted()};
    m_wantedSound.muted = muted;
    if (remember)
        playerPreferences::saveSound(m_wantedSound);
    ++m_soundRequests;
    carryOut(m_sound->setMuted(muted), QStringLiteral("mute"), [this] { --m_soundRequests; });
}

void SoundAndTracksControls::requestSubtitleDelay(double seconds)
{
    if (!canRequest())
        return;
    // The latest request wins: an earlier one still pending does not change the wanted delay when
    // it ends.
    m_wantedDelay = seconds;
    ++m_delayRequests;
    carryOut(m_sound->setSubtitleDelay(seconds), QStringLiteral("sub-delay"), [this] { --m_delayRequests; });
}

void SoundAndTracksControls::requestTrack(Kind kind, std::optional<int> id, bool remember)
{
    if (!canRequest())
        return;
    const auto& tracks = m_sound->tracks();
    // Without an id nothing matches, and the test of id also guards the reading of its value. The
    // kind is compared too, so an id belonging to another kind of track is not accepted.
    const auto chosen = std::find_if(tracks.begin(), tracks.end(), [&](const MediaTrack& track) {
        return id && track.kind == kind && track.id == *id;
    });
    // A track the player does not have is refused below, and kept nowhere.
    if (remember && (!id || chosen != tracks.end())) {
        playerPreferences::saveTrackChoice(m_roomId, kind,
                                           TrackChoice::of(id ? std::optional(*chosen) : std::optional<MediaTrack>()));
    }
    carryOut(m_sound->selectTrack(kind, id), QLatin1String(trackKindName(kind)));
}

void SoundAndTracksControls::show(Notice notice)
{
    // Two signals go out: noticeChanged has the text read again, and noticeShown marks a new
    // showing even when the text is the same, as when the volume is raised at its maximum.
    m_notice = notice;
    Q_EMIT noticeChanged();
    Q_EMIT noticeShown();
}

void SoundAndTracksControls::fail(const QString& message)
{
    m_message = message;
    show(Notice::message);
    Q_EMIT failed(message);
}

void SoundAndTracksControls::carryOut(QCoro::Task<> request, const QString& operation, std::function<void()> settled)
{
    startDetached(awaitRequest(std::move(request), operation, std::move(settled)), operation);
}

// The arguments are taken by value, because the coroutine goes on after carryOut has returned and
// references to the caller's objects could be left dangling.
QCoro::Task<> SoundAndTracksControls::awaitRequest(QCoro::Task<> request, QString operation,
                                                   std::function<void()> settled)
{
    const QPointer<SoundAndTracksControls> self(this);
    QString failure;
    try {
        // Exceptions are caught so that a refusal reaches the person as a notice. The player's own
        // error carries a message to show as it is; others are wrapped in a sentence naming the
        // operation.
        co_await std::move(request);
    } catch (const PlayerRequestError& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = u"Le lecteur a refusé la demande (" % operation % u") : " % QString::fromUtf8(error.what());
    }
    // The object may have been destroyed during the wait. This test must come before settled,
    // whose callbacks change members through a captured pointer.
    if (!self)
        co_return;
    // Runs for failures too; otherwise the pending count would never return to zero and later
    // steps would keep starting from an old wish.
    if (settled)
        settled();
    if (failure.isEmpty())
        co_return;
    AppLogger::warning(u"Lecteur : " % failure);
    fail(failure);
}

QString SoundAndTracksControls::notice() const
{
    switch (m_notice) {
    case Notice::volume:
        return volumeNotice(volume(), muted());
    case Notice::subtitleDelay:
        return subtitleDelayNotice(m_sound ? m_sound->subtitleDelay() : 0.0);
    case Notice::message:
        return m_message;
    case Notice::none:
        break;
    }
    return QString();
}

int SoundAndTracksControls::noticeLevel() const
{
    // -1 says that there is no level to draw, either because the notice is not about the volume or
    // because the sound is muted.
    return m_notice == Notice::volume && !muted() ? volume() : -1;
}

QStringList SoundAndTracksControls::subtitleFileFilters()
{
    // Builds the form that Qt's file dialogs expect, a name followed by patterns in parentheses
    // separated by spaces.
    return {u"Sous-titres (" % subtitleFilePatterns().join(u' ') % u')'};
}

QStringList SoundAndTracksControls::subtitleFilePatterns()
{
    QStringList patterns;
    for (const QString& suffix : subtitleFileSuffixes())
        patterns.append(u"*." % suffix);
    return patterns;
}

bool SoundAndTracksControls::nativeFileDialog()
{
    return FileDialogVideoPicker::nativeDialog();
}

QString SoundAndTracksControls::volumeNotice(int volume, bool muted)
{
    if (muted)
        return QStringLiteral("Son coupé");
    return u"Volume : " % QString::number(volume) % u" %";
}

QString SoundAndTracksControls::subtitleDelayNotice(double seconds)
{
    // Tenths are what the keys step by; a finer delay (from the headless
    // face) shows its milliseconds.
    const long long milliseconds = std::llround(seconds * 1000.0);
    // 0.3 is 300 ms and shows as +0,3. 1.25 is 1250 ms, no whole tenth, so it is written as 1.250,
    // cut to 1.25 and shown as +1,25.
    const bool tenths = milliseconds % 100 == 0;
    QString number = QString::number(std::abs(double(milliseconds)) / 1000.0, 'f', tenths ? 1 : 3);
    if (!tenths) {
        while (number.endsWith(u'0'))
            number.chop(1);
    }
    number.replace(u'.', u',');
    // The sign comes from the rounded milliseconds, so a delay that rounds to zero shows as 0,0
    // without a sign.
    const QString sign = milliseconds > 0 ? QStringLiteral("+") : milliseconds < 0 ? QStringLiteral("-") : QString();
    return u"Décalage des sous-titres : " % sign % number % u" s";
}

int SoundAndTracksControls::wheelSteps(int angleDelta, int& remainder)
{
    // Fine wheels and touchpads report parts of a notch, which are gathered until they make one:
    // three turns of 50 give 0, 0 and 1 step, with 30 left over. Division truncates toward zero,
    // so turning back works alike: -150 gives -1 and leaves -30.
    remainder += angleDelta;
    const int steps = remainder / wheelNotch;
    remainder -= steps * wheelNotch;
    return steps;
}

} // namespace quorvel
