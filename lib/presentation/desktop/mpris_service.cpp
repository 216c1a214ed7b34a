/*
 * Shows the open room as a media player on the given bus and turns desktop controls into actions
 * on that room. setRoom() takes or gives back the bus name and connects the room's signals;
 * followPlayer() then connects the video's player once there is one. These signals lead to
 * tellChanges(), which compares the current values with m_told and sends only the differences.
 * Commands and reads arrive from the adaptors and go to the room, its player or its seek bar, with
 * a neutral answer when there is none.
 */
#include "presentation/desktop/mpris_service.h"

#include "core/utils/app_logger.h"
#include "core/utils/detached_task.h"
#include "presentation/desktop/mpris_adaptors.h"
#include "presentation/desktop/window_attention.h"
#include "presentation/screens/room/room_screen_state.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFileInfo>
#include <QStringBuilder>

namespace quorvel {

namespace {

const QString serviceName = QStringLiteral("org.mpris.MediaPlayer2.quorvel");
const QString playerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

// An object path holds letters, digits and underscores only.
QString trackId(const QString& roomId)
{
    // Replaces each other character by an underscore, so "ab-12" becomes "ab_12". The ASCII test
    // is needed because isLetterOrNumber() also accepts accented letters, which a path may not
    // hold.
    QString id = roomId;
    for (QChar& c : id) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128))
            c = u'_';
    }
    // An element of an object path may not be empty, hence a word in place of an empty id.
    return u"/org/quorvel/Quorvel/room/" % (id.isEmpty() ? QStringLiteral("none") : id);
}

} // namespace

MprisService::MprisService(QDBusConnection bus, QWindow* window, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_window(window)
{
    // Neither pointer is kept: the adaptors are children of this object, and registerObject()
    // exports the adaptors of an object by default.
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
    m_bus.registerObject(QString::fromLatin1(objectPath), this);
}

MprisService::~MprisService()
{
    // Cuts the connections and gives the name back first, while the object is still registered
    // under its path.
    setRoom(nullptr);
    m_bus.unregisterObject(QString::fromLatin1(objectPath));
}

void MprisService::setRoom(RoomScreenState* room)
{
    // A room being destroyed reads as none already: closing always goes through.
    if (room && m_room == room)
        return;
    // Without this, a room left behind would go on triggering announcements about the next one.
    if (m_room)
        m_room->disconnect(this);
    if (m_player)
        m_player->disconnect(this);
    m_player = nullptr;
    m_room = room;
    // With nothing told yet, every value differs, so the new room's first announcement carries all
    // five.
    m_told.clear();
    if (!room) {
        // The name is given back only here. Going straight from one room to another keeps it, and
        // clients see the same player go on.
        if (!m_name.isEmpty())
            m_bus.unregisterService(std::exchange(m_name, QString()));
        return;
    }
    connect(room, &RoomScreenState::videoChanged, this, &MprisService::followPlayer);
    connect(room, &RoomScreenState::playerReadyChanged, this, &MprisService::tellChanges);
    if (m_name.isEmpty())
        claimName();
    // Announces by itself when it finds a new player. The call after it covers a room without one,
    // and sends nothing if all has just been told.
    followPlayer();
    tellChanges();
}

void MprisService::claimName()
{
    // A second window of the application takes a name of its own, as media
    // players do.
    const QString instanceName = serviceName % u".instance" % QString::number(QCoreApplication::applicationPid());
    // The plain name is tried first; process 4242 would fall back to
    // "org.mpris.MediaPlayer2.quorvel.instance4242". If both fail m_name stays empty, and the next
    // setRoom() with another room tries again.
    for (const QString& name : {serviceName, instanceName}) {
        if (m_bus.registerService(name)) {
            m_name = name;
            return;
        }
    }
    AppLogger::warning(u"Contrôles multimédias du bureau indisponibles : " % m_bus.lastError().message());
}

QString MprisService::playbackStatus() const
{
    // "Stopped" therefore means no room or no player yet, not a state of the video.
    const SWVideoController* player = m_room ? m_room->videoController() : nullptr;
    if (!player)
        return QStringLiteral("Stopped");
    return player->isPlaying() ? QStringLiteral("Playing") : QStringLiteral("Paused");
}

QVariantMap MprisService::metadata() const
{
    if (!m_room)
        return {};
    QVariantMap values{
        {QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(trackId(m_room->roomId())))},
        {QStringLiteral("xesam:title"), QFileInfo(m_room->videoPath()).fileName()}};
    if (const SWVideoController* player = m_room->videoController())
        values.insert(QStringLiteral("mpris:length"), qlonglong(player->duration().count()));
    return values;
}

std::chrono::microseconds MprisService::position() const
{
    const SWVideoController* player = m_room ? m_room->videoController() : nullptr;
    return player ? player->position() : std::chrono::microseconds::zero();
}

bool MprisService::canPlay() const
{
    return m_room && m_room->playerReady();
}

void MprisService::raise()
{
    WindowAttention::bringToFront(m_window);
}

void MprisService::togglePlayPause()
{
    if (m_room)
        m_room->togglePlayPause();
}

void MprisService::playOrPause(bool play)
{
    if (m_room)
        startDetached(m_room->follower().playOrPause(play), QStringLiteral("MPRIS playOrPause"));
}

std::optional<std::chrono::microseconds> MprisService::seekTo(std::chrono::microseconds position)
{
    const SWVideoController* player = m_room ? m_room->videoController() : nullptr;
    VideoControllerBinding* bar = m_room ? m_room->video() : nullptr;
    // The duration must be above zero because it divides the target below.
    if (!player || !bar || !canPlay() || player->duration() <= std::chrono::microseconds::zero())
        return std::nullopt;
    const std::chrono::microseconds duration = player->duration();
    // Caps the end only; both callers rule out negative positions. In a video of 120 s, 30 s
    // becomes the fraction 0.25 and 150 s becomes 1.
    const std::chrono::microseconds target = std::min(position, duration);
    bar->seekToFraction(double(target.count()) / double(duration.count()));
    return target;
}

void MprisService::followPlayer()
{
    SWVideoController* player = m_room ? m_room->videoController() : nullptr;
    // videoChanged may come again with the same player: connecting twice would run tellChanges()
    // twice for each signal.
    if (!player || player == m_player)
        return;
    m_player = player;
    connect(player, &SWVideoController::playingChanged, this, &MprisService::tellChanges);
    connect(player, &SWVideoController::durationChanged, this, &MprisService::tellChanges);
    tellChanges();
}

void MprisService::tellChanges()
{
    const bool ready = canPlay();
    // Position is left out, as it moves all the time: clients read it when they need it and learn
    // of jumps through Seeked.
    const QVariantMap now{{QStringLiteral("PlaybackStatus"), playbackStatus()},
                          {QStringLiteral("Metadata"), metadata()},
                          {QStringLiteral("CanPlay"), ready},
                          {QStringLiteral("CanPause"), ready},
                          {QStringLiteral("CanSeek"), ready}};
    QVariantMap changed;
    for (auto value = now.cbegin(); value != now.cend(); ++value) {
        if (m_told.value(value.key()) != value.value())
            changed.insert(value.key(), value.value());
    }
    if (changed.isEmpty())
        return;
    m_told = now;
    // Built by hand because Qt's adaptors do not send PropertiesChanged for their properties.
    QDBusMessage signal =
        QDBusMessage::createSignal(QString::fromLatin1(objectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    // The signal's three arguments in order: the interface, the new values, and the names of
    // properties changed without a value, here none.
    signal << playerInterface << changed << QStringList();
    m_bus.send(signal);
}

} // namespace quorvel
