/*
 * Answers D-Bus calls and property reads for the two MPRIS interfaces by forwarding them to the
 * one MprisService both adaptors refer to. Reads ask the service afresh, so no playback state is
 * kept here. Seeks go through its seekTo(), and Seeked follows only when that returns the position
 * reached.
 */
#include "presentation/desktop/mpris_adaptors.h"

#include "presentation/desktop/mpris_service.h"

#include <QVariant>

#include <algorithm>

namespace quorvel {

// The service is also the Qt parent, which makes this an adaptor of it and has it deleted with it.
MprisRootAdaptor::MprisRootAdaptor(MprisService* service) : QDBusAbstractAdaptor(service), m_service(*service) {}

void MprisRootAdaptor::Raise()
{
    m_service.raise();
}

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService* service) : QDBusAbstractAdaptor(service), m_service(*service) {}

QString MprisPlayerAdaptor::playbackStatus() const
{
    return m_service.playbackStatus();
}

QVariantMap MprisPlayerAdaptor::metadata() const
{
    return m_service.metadata();
}

qlonglong MprisPlayerAdaptor::position() const
{
    return m_service.position().count();
}

bool MprisPlayerAdaptor::canPlay() const
{
    return m_service.canPlay();
}

void MprisPlayerAdaptor::Pause()
{
    m_service.playOrPause(false);
}

void MprisPlayerAdaptor::PlayPause()
{
    m_service.togglePlayPause();
}

// A room has no stopped state: stopping is pausing where the film is.
void MprisPlayerAdaptor::Stop()
{
    m_service.playOrPause(false);
}

void MprisPlayerAdaptor::Seek(qlonglong offset)
{
    // Only the lower bound is set here: -10 s asked at 4 s gives 0. The end of the video is
    // seekTo()'s to enforce.
    const auto target = std::max(m_service.position() + std::chrono::microseconds(offset), std::chrono::microseconds{});
    if (const std::optional<std::chrono::microseconds> reached = m_service.seekTo(target))
        Q_EMIT Seeked(reached->count());
}

// Only for the video shown and within it, as media controls expect.
void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath& track, qlonglong position)
{
    // One reading serves both the track and the length. Without a player the length is missing and
    // counts as 0.
    const QVariantMap shown = m_service.metadata();
    const bool thisVideo = shown.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>() == track;
    if (!thisVideo || position < 0 || position > shown.value(QStringLiteral("mpris:length")).toLongLong())
        return;
    if (const std::optional<std::chrono::microseconds> reached = m_service.seekTo(std::chrono::microseconds(position)))
        Q_EMIT Seeked(reached->count());
}

void MprisPlayerAdaptor::Play()
{
    m_service.playOrPause(true);
}

} // namespace quorvel
