#include "presentation/desktop/mpris_adaptors.h"

#include "presentation/desktop/mpris_service.h"

namespace quorvel {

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

void MprisPlayerAdaptor::Play()
{
    m_service.playOrPause(true);
}

} // namespace quorvel
