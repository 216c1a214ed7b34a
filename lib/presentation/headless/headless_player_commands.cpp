/*
 * Turns the sound, track and subtitle commands of the headless input into calls on the room
 * player's controls, and the player's reports back into events. A line is first checked by the
 * parser for its command, which gives either a filled command or the French reason for refusing
 * it, so `run` gets values already in range. `run` compares the wanted state with the player's:
 * when they match it writes the event itself, otherwise it asks the controls for the change and
 * leaves the event to the signals connected in the constructor. The same small helpers build the
 * JSON for events and for the status, so both show the same values.
 */
#include "presentation/headless/headless_player_commands.h"

#include "core/player/player_sound_and_tracks.h"
#include "presentation/video/sound_and_tracks_controls.h"

#include <cmath>
#include <limits>

namespace quorvel {

namespace {

using Kind = PlayerCommand::Kind;

// Far beyond any subtitles out of step; the bound keeps the milliseconds exact.
constexpr double maxSubtitleDelaySeconds = 3600.0;

std::variant<PlayerCommand, QString> parseVolume(const Json& line)
{
    const auto value = line.find("value");
    // The lower bound is a negated `>=`, so a value that compares false with everything, such as
    // NaN, is refused too. The type is tested first because `get<double>()` would throw on a
    // string.
    if (value == line.end() || !value->is_number() || !(value->get<double>() >= 0.0) ||
        value->get<double>() > PlayerSoundAndTracks::maxVolume)
        return QStringLiteral("« volume » attend « value », un nombre de 0 à 100.");
    // Rounded to the nearest whole number after the bounds are checked: 49.5 gives 50, and with a
    // maximum of 100, 99.6 gives 100 while 100.4 has already been refused.
    return PlayerCommand{.kind = Kind::volume, .volume = static_cast<int>(std::lround(value->get<double>()))};
}

std::variant<PlayerCommand, QString> parseMute(const Json& line)
{
    const auto value = line.find("value");
    if (value == line.end() || !value->is_boolean())
        return QStringLiteral("« mute » attend « value », true ou false.");
    return PlayerCommand{.kind = Kind::mute, .muted = value->get<bool>()};
}

std::variant<PlayerCommand, QString> parseTrack(const Json& line)
{
    const auto type = line.find("type");
    const auto id = line.find("id");
    // Only the two names that `trackKindName` gives for audio and subtitles pass; a track of
    // another kind cannot be selected this way.
    const bool knownType =
        type != line.end() && type->is_string() &&
        (*type == trackKindName(MediaTrack::Kind::audio) || *type == trackKindName(MediaTrack::Kind::subtitle));
    // The member must be there: null asks for no track, but leaving "id" out is an error. The
    // number is read as `long long` so that one too big for `int` is refused instead of cut short.
    // 2.0 is refused as well, being stored as a float.
    const bool wellFormedId =
        id != line.end() && (id->is_null() || (id->is_number_integer() && id->get<long long>() > 0 &&
                                               id->get<long long>() <= std::numeric_limits<int>::max()));
    if (!knownType || !wellFormedId)
        return QStringLiteral(
            "« track » attend « type », \"audio\" ou \"sub\", et « id », un numéro de piste ou null.");
    // Anything but audio is a subtitle here, since `knownType` has ruled out the rest.
    return PlayerCommand{.kind = Kind::track,
                         .trackKind = *type == trackKindName(MediaTrack::Kind::audio) ? MediaTrack::Kind::audio
                                                                                      : MediaTrack::Kind::subtitle,
                         .trackId = id->is_null() ? std::nullopt : std::optional(id->get<int>())};
}

std::variant<PlayerCommand, QString> parseSubtitles(const Json& line)
{
    const auto file = line.find("file");
    if (file == line.end() || !file->is_string() || file->get_ref<const std::string&>().empty())
        return QStringLiteral("« subtitles » attend « file », le chemin d'un fichier de sous-titres.");
    return PlayerCommand{.kind = Kind::subtitles, .file = QString::fromStdString(file->get<std::string>())};
}

std::variant<PlayerCommand, QString> parseSubtitleDelay(const Json& line)
{
    const auto seconds = line.find("seconds");
    // `abs` makes the bound hold both ways: -3600 and 3600 pass, 3600.5 does not.
    if (seconds == line.end() || !seconds->is_number() ||
        !(std::abs(seconds->get<double>()) <= maxSubtitleDelaySeconds))
        return QStringLiteral("« subdelay » attend « seconds », un nombre de secondes (négatif pour avancer).");
    return PlayerCommand{.kind = Kind::subtitleDelay, .seconds = seconds->get<double>()};
}

// In whole milliseconds, as the delay is set.
double delaySeconds(const PlayerSoundAndTracks* sound)
{
    // Rounding hides the noise of floating point: 0.30000000000000004 is told as 0.3. Without a
    // player the delay is 0.
    return sound ? std::round(sound->subtitleDelay() * 1000.0) / 1000.0 : 0.0;
}

// Gives an empty array, not null, when there is no player, so a reader can walk the list in either
// case.
Json tracksJson(const PlayerSoundAndTracks* sound)
{
    Json tracks = Json::array();
    if (!sound)
        return tracks;
    for (const MediaTrack& track : sound->tracks()) {
        tracks.push_back({{"id", track.id},
                          {"type", trackKindName(track.kind)},
                          {"language", track.language.toStdString()},
                          {"title", track.title.toStdString()},
                          {"selected", track.selected}});
    }
    return tracks;
}

} // namespace

// The outer optional tells whether the name belongs here, the inner variant whether its members
// are right. An empty result lets the caller try its own commands, so a wrong member must come
// back as a reason and not as empty.
std::optional<std::variant<PlayerCommand, QString>> parsePlayerCommand(std::string_view name, const Json& line)
{
    if (name == "volume")
        return parseVolume(line);
    if (name == "mute")
        return parseMute(line);
    if (name == "track")
        return parseTrack(line);
    if (name == "subtitles")
        return parseSubtitles(line);
    if (name == "subdelay")
        return parseSubtitleDelay(line);
    return std::nullopt;
}

// The player's sound is taken once, here, and may be null: then only failures are told and `run`
// does nothing. The controls' failures are connected before that test, so they are reported in
// both cases. With `this` as the context, the connections end with this object.
HeadlessPlayerFace::HeadlessPlayerFace(SoundAndTracksControls& controls, EventWriter write, QObject* parent)
    : QObject(parent), m_controls(&controls), m_sound(controls.sound()), m_write(std::move(write))
{
    PlayerSoundAndTracks* sound = controls.sound();
    connect(&controls, &SoundAndTracksControls::failed, this, [this](const QString& message) {
        m_write("error", {{"message", message.toStdString()}});
    });
    if (!sound)
        return;
    connect(sound, &PlayerSoundAndTracks::volumeChanged, this, &HeadlessPlayerFace::writeSound);
    connect(sound, &PlayerSoundAndTracks::mutedChanged, this, &HeadlessPlayerFace::writeSound);
    connect(sound, &PlayerSoundAndTracks::tracksChanged, this, &HeadlessPlayerFace::writeTracks);
    connect(sound, &PlayerSoundAndTracks::subtitleDelayChanged, this, &HeadlessPlayerFace::writeSubtitleDelay);
}

void HeadlessPlayerFace::run(const PlayerCommand& command)
{
    // Both are `QPointer`s, which become null when their object is destroyed, so a command that
    // comes after the player has gone is dropped without an event.
    if (!m_controls || !m_sound)
        return;
    switch (command.kind) {
    case Kind::volume:
        if (command.volume == m_sound->volume())
            writeSound();
        else
            m_controls->setVolume(command.volume);
        break;
    case Kind::mute:
        if (command.muted == m_sound->isMuted())
            writeSound();
        else
            m_controls->setMuted(command.muted);
        break;
    case Kind::track: {
        const std::optional<MediaTrack> current = m_sound->selectedTrack(command.trackKind);
        // Compared as optionals, so "nothing selected" equals a null id: turning subtitles off
        // when none are on is answered at once, as is asking for track 2 while 2 is selected.
        if ((current ? std::optional(current->id) : std::nullopt) == command.trackId)
            writeTracks();
        else
            m_controls->selectTrack(command.trackKind, command.trackId);
        break;
    }
    // There is no current state to compare with, so a load is passed on each time, even for the
    // same file twice.
    case Kind::subtitles:
        m_controls->loadSubtitlePath(command.file);
        break;
    case Kind::subtitleDelay:
        // Compared in whole milliseconds, the precision events are told in: 0.5 and 0.5001 both
        // come to 500 and count as the same delay.
        if (std::llround(command.seconds * 1000.0) == std::llround(m_sound->subtitleDelay() * 1000.0))
            writeSubtitleDelay();
        else
            m_controls->setSubtitleDelay(command.seconds);
        break;
    }
}

// Static, so that a status can be built from a null `sound`, with full volume, not muted, no
// tracks and no delay.
void HeadlessPlayerFace::addStatus(Json& status, const PlayerSoundAndTracks* sound)
{
    status["volume"] = sound ? sound->volume() : PlayerSoundAndTracks::maxVolume;
    status["muted"] = sound && sound->isMuted();
    status["tracks"] = tracksJson(sound);
    status["subDelay"] = delaySeconds(sound);
}

// Serves both the volume and the mute signals, so each event carries the two values together.
// `m_sound` must not be null here: the callers are its own signals and `run`, which has checked
// it.
void HeadlessPlayerFace::writeSound()
{
    m_write("sound", {{"volume", m_sound->volume()}, {"muted", m_sound->isMuted()}});
}

void HeadlessPlayerFace::writeTracks()
{
    m_write("tracks", {{"tracks", tracksJson(m_sound)}});
}

void HeadlessPlayerFace::writeSubtitleDelay()
{
    m_write("subDelay", {{"seconds", delaySeconds(m_sound)}});
}

} // namespace quorvel
