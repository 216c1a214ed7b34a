/*
 * Gives the controls the room's speed and sends their changes back. No speed is kept here: it is
 * read from the follower, whose change signal is passed on as this object's own. Menu, typed and
 * stepped changes all go through choose, which asks the permission callback before it starts a
 * request.
 */
#include "presentation/screens/room/room_speed_control.h"

#include "core/utils/detached_task.h"
#include "data/models/room_speed.h"
#include "presentation/screens/room/playback_follower.h"

#include <QRegularExpression>
#include <QStringBuilder>
#include <QVariantMap>

namespace quorvel {

RoomSpeedControl::RoomSpeedControl(PlaybackFollower& follower, std::function<bool()> mayAct, QObject* parent)
    : QObject(parent), m_follower(follower), m_mayAct(std::move(mayAct))
{
    connect(&m_follower, &PlaybackFollower::roomSpeedChanged, this, &RoomSpeedControl::speedChanged);
}

double RoomSpeedControl::speed() const
{
    return m_follower.roomSpeed();
}

QVariantList RoomSpeedControl::choices() const
{
    QVariantList list;
    for (double speed = room_speed::slowest; speed <= room_speed::fastest; speed += room_speed::step)
        list.append(QVariantMap{{QStringLiteral("value"), speed}, {QStringLiteral("text"), valueText(speed)}});
    return list;
}

void RoomSpeedControl::choose(double speed)
{
    if (m_mayAct())
        startDetached(m_follower.setRoomSpeed(speed), QStringLiteral("setRoomSpeed"));
}

bool RoomSpeedControl::chooseTyped(const QString& text)
{
    const std::optional<double> speed = parseTyped(text);
    if (!speed)
        return false;
    choose(*speed);
    // True says that the text was a valid speed; choose may still have dropped it because no
    // change is allowed now.
    return true;
}

void RoomSpeedControl::step(int steps)
{
    choose(room_speed::stepped(speed(), steps));
}

QString RoomSpeedControl::label(double speed)
{
    return u"×" % valueText(speed);
}

QString RoomSpeedControl::valueText(double speed)
{
    // Two decimals are written first, then cut back: 1.50 becomes 1,5 and 1.00 becomes 1. The cut
    // stops at the point, so zeros of the whole part stay.
    QString text = QString::number(room_speed::normalized(speed), 'f', 2);
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text.replace(u'.', u',');
}

std::optional<double> RoomSpeedControl::parseTyped(const QString& text)
{
    // The pattern has no place for a sign or an exponent, so such text is refused before any
    // conversion.
    static const QRegularExpression form(QStringLiteral(R"(^\s*[×xX]?\s*(\d+(?:[.,]\d+)?)\s*[×xX]?\s*$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool read = false;
    const double speed = match.captured(1).replace(u',', u'.').toDouble(&read);
    // The range is checked on the number as typed, before it is normalized, so a value outside is
    // refused rather than moved to a limit.
    if (!read || speed < room_speed::slowest || speed > room_speed::fastest)
        return std::nullopt;
    return room_speed::normalized(speed);
}

} // namespace quorvel
