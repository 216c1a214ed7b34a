/*
 * Turns two successive records of the room into at most one French notice about what someone else
 * did. Both functions first discard what deserves no notice, then word the change; they keep
 * nothing, so the caller supplies the earlier record.
 */
#include "presentation/screens/room/room_notice_rules.h"

#include "presentation/screens/room/room_speed_control.h"
#include "presentation/video/video_controller_binding.h"

#include <QStringBuilder>

#include <algorithm>
#include <cstdlib>

namespace quorvel::notice_rules {

using namespace std::chrono;

namespace {

// A record without a name still says that someone acted.
QString nameOf(const QString& name)
{
    return name.isEmpty() ? QStringLiteral("Quelqu'un") : name;
}

bool samePublication(const SyncStateModel& a, const SyncStateModel& b)
{
    // The three must agree together: a sequence number alone does not identify a publication here.
    return a.sequenceNumber == b.sequenceNumber && a.serverTimestamp == b.serverTimestamp &&
           a.updatedByUserId == b.updatedByUserId;
}

} // namespace

std::optional<Notice> playbackNotice(const std::optional<SyncStateModel>& before, const SyncStateModel& now,
                                     const QString& selfId)
{
    if (!before || now.updatedByUserId == selfId || samePublication(*before, now) ||
        now.commandType == SyncCommandType::heartbeat)
        return std::nullopt;
    const QString name = nameOf(now.updatedByUserName);
    const bool wasPlaying = before->playbackState == PlaybackState::playing;
    const bool playing = now.playbackState == PlaybackState::playing;
    // The first difference found wins: a state that both pauses and moves the position is told as
    // a pause only, and a speed change hides a seek.
    if (wasPlaying && !playing)
        return Notice{name % u" a mis en pause"};
    if (!wasPlaying && playing)
        return Notice{name % u" a repris la lecture"};
    if (now.playbackRate != before->playbackRate)
        return Notice{name % u" : vitesse " % RoomSpeedControl::label(now.playbackRate)};
    // Taking the later timestamp keeps the estimate from running backwards when `now` is stamped
    // before `before`. If the room was expected at 70 s, a position of 71 s is within the margin
    // and gives nothing, while 90 s is told as a move forward.
    const microseconds expected = before->roomPosition(std::max(now.serverTimestamp, before->serverTimestamp));
    const microseconds moved = now.position - expected;
    if (std::chrono::abs(moved) <= seekBeyond)
        return std::nullopt;
    const QString at = VideoControllerBinding::_fmt(now.position);
    return Notice{name % (moved > 0us ? u" a avancé à " : u" est revenu à ") % at, true};
}

std::optional<Notice> hostNotice(const std::optional<RoomModel>& before, const RoomModel& now, const QString& selfId)
{
    if (!before || now.hostId.isEmpty() || now.hostId == before->hostId || now.hostId == selfId)
        return std::nullopt;
    // The new host may not be among the participants of this record; its own host name then
    // serves, and nameOf() covers an empty one.
    const auto host = std::ranges::find(now.participants, now.hostId, &ParticipantModel::id);
    const QString name = host != now.participants.cend() ? host->name : now.hostName;
    return Notice{nameOf(name) % u" est maintenant l'hôte"};
}

} // namespace quorvel::notice_rules
