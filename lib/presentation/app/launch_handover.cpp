/*
 * Carries a launch request from another start of the program into this running one. The request
 * travels as a JSON object: toMessage writes it, and take reads it back through fromMessage and
 * passes it to receive. That method holds at most one launch, and deliver submits it to the home
 * screen once no room is open and the home screen is neither hashing nor loading. Signals from the
 * home screen and the room call deliver again, so a held launch needs no polling.
 */
#include "presentation/app/launch_handover.h"

#include "core/utils/app_logger.h"
#include "core/utils/detached_task.h"
#include "core/utils/json.h"
#include "presentation/app/launch_options.h"
#include "presentation/screens/home/home_rules.h"
#include "presentation/screens/room/room_screen_state.h"

#include <array>
#include <string_view>

namespace quorvel {

namespace {

using Action = RoomEntryRequest::Action;

// Read in both directions, by toMessage and fromMessage. None is the empty text, which is also
// what a missing or non-string member reads as, so a message without an action matches None.
constexpr std::array<std::pair<Action, std::string_view>, 3> actionNames{
    {{Action::None, ""}, {Action::Create, "create"}, {Action::Join, "join"}}};

std::string text(const QString& value)
{
    return value.toStdString();
}

QString text(const Json& object, const char* member)
{
    const auto found = object.find(member);
    return found != object.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

} // namespace

HandedLaunch HandedLaunch::of(const LaunchOptions& options)
{
    HandedLaunch launch{.entry = options.entry};
    if (options.invite) {
        // The invite stays unset when it cannot be formatted; the rest of the launch is still
        // handed over.
        if (const std::optional<std::string> invite = invite::format(*options.invite))
            launch.invite = QString::fromStdString(*invite);
    }
    return launch;
}

QByteArray HandedLaunch::toMessage() const
{
    Json message = Json::object();
    if (invite)
        message["invite"] = text(*invite);
    message["name"] = text(entry.name);
    for (const auto& [action, name] : actionNames) {
        if (action == entry.action)
            message["action"] = name;
    }
    message["code"] = text(entry.code);
    if (entry.videoPath)
        message["file"] = text(*entry.videoPath);
    return QByteArray::fromStdString(encodeJson(message));
}

std::optional<HandedLaunch> HandedLaunch::fromMessage(const QByteArray& message)
{
    // Parsing with exceptions off turns malformed text into a discarded value, which is not an
    // object and so ends in nullopt below.
    const Json object = Json::parse(message.constData(), message.constData() + message.size(), nullptr, false);
    if (!object.is_object())
        return std::nullopt;
    HandedLaunch launch;
    if (object.contains("invite"))
        launch.invite = text(object, "invite");
    launch.entry.name = text(object, "name");
    const std::string action = text(object, "action").toStdString();
    // An unknown action name matches no entry and leaves the action at its default.
    for (const auto& [value, name] : actionNames) {
        if (name == action)
            launch.entry.action = value;
    }
    launch.entry.code = text(object, "code");
    if (object.contains("file"))
        launch.entry.videoPath = text(object, "file");
    return launch;
}

LaunchHandover::LaunchHandover(HomeScreenState& home, QObject* parent) : QObject(parent), m_home(home)
{
    connect(&home, &HomeScreenState::roomOpened, this, &LaunchHandover::followRoom);
    // deliver gives up while the home screen is busy, so these two signals are what make it try
    // again.
    connect(&home, &HomeScreenState::videoChanged, this, &LaunchHandover::deliver);
    connect(&home, &HomeScreenState::isLoadingChanged, this, &LaunchHandover::deliver);
}

void LaunchHandover::receive(HandedLaunch launch)
{
    AppLogger::info(QStringLiteral("Lancement reçu d'un autre démarrage"));
    Q_EMIT frontRequested();
    if (m_room) {
        // The room is not left for it: the home screen takes it afterwards,
        // to be looked at before anything is pressed.
        launch.entry.action = Action::None;
        if (const QString notice = roomNotice(launch); !notice.isEmpty())
            Q_EMIT heldForRoom(notice);
    }
    // A launch still waiting is replaced: only the latest one is kept.
    m_held = std::move(launch);
    deliver();
}

void LaunchHandover::take(const QByteArray& message)
{
    if (std::optional<HandedLaunch> launch = HandedLaunch::fromMessage(message))
        receive(*std::move(launch));
    else
        AppLogger::warning(QStringLiteral("Lancement reçu illisible, ignoré"));
}

QString LaunchHandover::roomNotice(const HandedLaunch& launch)
{
    // Only the notice uses this trimmed, upper-case form: " ab12 " is shown as AB12, while the
    // held launch keeps its text.
    const QString code = launch.entry.code.trimmed().toUpper();
    const std::optional<QString> file =
        launch.entry.videoPath ? std::optional(HomeRules::fileName(*launch.entry.videoPath)) : std::nullopt;
    const QString later = QStringLiteral(" à l'accueil quand vous quitterez cette salle.");
    if (!code.isEmpty() && file)
        return u"Invitation à la salle " % code % u" et vidéo « " % *file % u" » reçues : elles vous attendront" %
               later;
    if (!code.isEmpty())
        return u"Invitation à la salle " % code % u" reçue : elle vous attendra" % later;
    if (file)
        return u"Vidéo « " % *file % u" » reçue : elle vous attendra" % later;
    if (launch.invite)
        return u"Invitation reçue : son serveur vous attendra" % later;
    return {};
}

void LaunchHandover::followRoom(RoomScreenState* room)
{
    m_room = room;
    connect(room, &RoomScreenState::closeRequested, this, [this, room] {
        // A late close from an earlier room must not clear the one that replaced it.
        if (m_room == room)
            m_room = nullptr;
        deliver();
    });
}

void LaunchHandover::deliver()
{
    if (!m_held || m_room || m_home.isHashing() || m_home.isLoading())
        return;
    // Emptied before the home screen is touched, so a signal that calls deliver again meanwhile
    // finds nothing to submit twice.
    HandedLaunch launch = *std::exchange(m_held, std::nullopt);
    if (launch.invite) {
        const std::optional<QString> code = m_home.useInvite(*launch.invite);
        if (!code)
            return;
        // The invite's code takes precedence over the one sent beside it.
        launch.entry.code = *code;
    }
    startDetached(m_home.submit(std::move(launch.entry)), QStringLiteral("handedLaunch"));
}

} // namespace quorvel
