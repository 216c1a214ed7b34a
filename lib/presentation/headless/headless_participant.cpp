/*
 * Runs a participant without a window: it enters a room through the home screen's logic, writes
 * what happens as event lines and carries out commands read as lines. start() submits the entry;
 * roomOpened leads to enterRoom(), which connects the room's signals to the write functions before
 * starting it. Commands go from handleLine() to runCommand() and on to the room, its player or its
 * helpers. Events pass through write() and the end through finish(), which share m_finished: after
 * the end, nothing more is written and finished() is not emitted again.
 */
#include "presentation/headless/headless_participant.h"

#include "core/database/database_clock.h"
#include "core/errors/app_exception.h"
#include "core/utils/detached_task.h"
#include "core/utils/whole_ms.h"
#include "data/services/chat_outbox.h"
#include "data/services/sync/sync_engine_service.h"
#include "data/services/user_session_notifier.h"
#include "presentation/headless/headless_player_commands.h"
#include "presentation/headless/headless_protocol.h"
#include "presentation/providers/provider_container.h"
#include "presentation/screens/room/room_live_data.h"
#include "presentation/screens/room/room_playlist.h"
#include "presentation/screens/room/room_screen_rules.h"
#include "presentation/screens/room/room_screen_state.h"
#include "presentation/video/video_controller_binding.h"
#include "presentation/widgets/chat_panel_model.h"

#include <QFileInfo>

#include <chrono>
#include <variant>

namespace quorvel {

using namespace std::chrono;

namespace {

std::string utf8(const QString& text)
{
    return text.toStdString();
}

// The same clock in every process of the machine, so that a driver can put
// the events of several participants on one time line.
milliseconds monotonicNow()
{
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch());
}

HeadlessParticipant::ExitCode exitCodeFor(HomeScreenState::Failure failure)
{
    switch (failure) {
    case HomeScreenState::Failure::Video:
        return HeadlessParticipant::FileUnreadable;
    case HomeScreenState::Failure::Room:
        return HeadlessParticipant::RoomRefused;
    case HomeScreenState::Failure::Other:
        break;
    }
    // Reached for Other, the failures that have no exit code of their own.
    return HeadlessParticipant::Failed;
}

// A failure's message as a person would read it, without the type's prefix.
QString failureMessage(const std::exception_ptr& exception)
{
    if (const auto* plain = exceptionAs<PlainException>(exception))
        return plain->message();
    return exceptionText(exception);
}

} // namespace

HeadlessParticipant::HeadlessParticipant(HomeScreenState& home, RoomEntryRequest entry, PlayerOutputs outputs,
                                         LineWriter writeLine, QObject* parent)
    : QObject(parent), m_container(home.container()), m_entry(std::move(entry)), m_writeLine(std::move(writeLine)),
      m_home(home)
{
    // Set before start() can submit the entry, so the room's player is created with the outputs
    // given here. The lambda holds its own copy of them.
    m_home.setControllerFactory([outputs](const QString& path) { return createController(path, outputs); });
    connect(&m_home, &HomeScreenState::snackError, this,
            [this](const QString& message, int, HomeScreenState::Failure failure) {
                // The first failure decides the exit code; later ones are still written as errors.
                if (!m_entryFailure)
                    m_entryFailure = failure;
                writeError(message);
            });
    connect(&m_home, &HomeScreenState::roomOpened, this, &HeadlessParticipant::enterRoom);
}

void HeadlessParticipant::start()
{
    startDetached(enter(), QStringLiteral("headless entry"));
}

QCoro::Task<> HeadlessParticipant::enter()
{
    // The object may be destroyed while the entry is awaited, so no member may be touched
    // afterwards before this pointer is checked.
    const QPointer<HeadlessParticipant> self(this);
    co_await m_home.submit(m_entry);
    // A room means enterRoom() has run: the end then comes from the room's own signals, not from
    // here.
    if (!self || m_room)
        co_return;
    // Never got in: say why through the exit code.
    if (m_leaveRequested) {
        // Comes first, so that a leave asked for on the way in ends as Left even if the entry also
        // failed.
        finish(Left);
    } else if (m_entryFailure) {
        finish(exitCodeFor(*m_entryFailure));
    } else if (const QString formError = m_home.nameError().isEmpty() ? m_home.codeError() : m_home.nameError();
               !formError.isEmpty()) {
        // A refusal by the form is read from its fields and written here, the name's error before
        // the code's.
        writeError(formError);
        finish(BadArguments);
    } else {
        finish(Failed);
    }
}

void HeadlessParticipant::enterRoom(RoomScreenState* room)
{
    // From here on the room belongs to this object and is destroyed with it.
    room->setParent(this);
    m_room = room;
    connect(room, &RoomScreenState::videoChanged, this, &HeadlessParticipant::followPlayer);
    connect(room, &RoomScreenState::playerReadyChanged, this, [this] {
        if (m_room->playerReady())
            write("ready", {{"durationMs", wholeMs(m_room->videoController()->duration())}});
    });
    connect(room, &RoomScreenState::playerErrorChanged, this, [this] {
        writeError(u"Erreur lecteur : " % m_room->playerErrorText());
        // Must be set before leave(): the room's closing passes m_exitCode to finish().
        m_exitCode = FileUnreadable;
        leave();
    });
    connect(room, &RoomScreenState::syncApplied, this, [this](const SyncStateModel& state) {
        write("sync", {{"command", commandTypeText(state.commandType)},
                       {"positionMs", wholeMs(state.position)},
                       {"by", utf8(state.updatedByUserName)}});
    });
    connect(room, &RoomScreenState::displayedDriftMsChanged, this, [this] {
        // Reported as the window's readout changes, not at every tick.
        const QString readout = RoomScreenRules::driftText(m_room->displayedDriftMs());
        if (readout == m_driftReadout)
            return;
        m_driftReadout = readout;
        write("drift", {{"ms", m_room->displayedDriftMs()}});
    });
    connect(room, &RoomScreenState::absentIdsChanged, this, &HeadlessParticipant::writeAbsent);
    connect(room->roomSpeed(), &RoomSpeedControl::speedChanged, this, &HeadlessParticipant::writeSpeed);
    connect(room->host(), &HostPowers::settingsChanged, this, &HeadlessParticipant::writeSettings);
    connect(room, &RoomScreenState::removedByHost, this, [this] { write("removed"); });
    // Once when the database is taken as lost, once when it answers again.
    connect(room->connection(), &ConnectionStatus::offlineChanged, this, [this] {
        write("connection", {{"state", m_room->connection()->offline() ? "lost" : "back"}});
    });
    connect(room, &RoomScreenState::closeRequested, this, [this] {
        // Must come before finish(), after which write() is silent. The room is disposed of last,
        // once the end has been told.
        write("left");
        finish(m_exitCode);
        m_room->dispose();
    });
    // The room could not be left in time: the process ends all the same.
    connect(room, &RoomScreenState::quitReady, this, [this] { finish(m_exitCode); });
    // Given before initState() starts the room, like the connections around it, so that what
    // happens during the start finds them in place.
    room->playlist()->setRunFolders(m_playlistFolders);
    connect(room->playlist(), &RoomPlaylist::changed, this, &HeadlessParticipant::writePlaylist);
    connect(room->playlist(), &RoomPlaylist::problem, this, &HeadlessParticipant::writeError);
    // The player is ready again, with the room's next video.
    connect(room->playlist(), &RoomPlaylist::opened, this, [this](const QString& title) {
        write("ready", {{"durationMs", wholeMs(m_room->videoController()->duration())}, {"title", utf8(title)}});
    });
    // The room's watches open here, so their first values come after "joined".
    followParticipants();
    followChat();
    // The room takes its role from the session as it starts: "joined" tells
    // that role, and "role" each change of it from then on, as the window's
    // info bar shows it.
    connect(room, &RoomScreenState::readinessChanged, this, &HeadlessParticipant::followReadiness);
    room->initState();
    // Kept as the role last told, which the handler below compares with.
    m_reportedHost = room->isHost();
    write("joined", {{"roomId", utf8(room->roomId())},
                     {"code", utf8(room->roomCode())},
                     {"role", m_reportedHost ? "host" : "guest"}});
    // Connected only after "joined", so a role settled during initState() is not told a second
    // time as a change.
    connect(room, &RoomScreenState::isHostChanged, this, [this] {
        if (m_room->isHost() == m_reportedHost)
            return;
        m_reportedHost = m_room->isHost();
        write("role", {{"role", m_reportedHost ? "host" : "guest"}});
    });
    // leave() was called before there was a room to quit. It is quit now, after "joined", so the
    // driver sees the entry and then the departure.
    if (m_leaveRequested)
        room->quit();
}

void HeadlessParticipant::writeAbsent()
{
    Json names = Json::array();
    // The names come from m_live, which enterRoom() has created through followParticipants()
    // before it starts the room.
    for (const QString& name : m_live->namesOf(m_room->absentIds()))
        names.push_back(utf8(name));
    write("absent", {{"names", names}});
}

void HeadlessParticipant::followPlayer()
{
    // Runs at each videoChanged, including one that leaves the room without a video.
    VideoControllerBinding* video = m_room->video();
    if (!video)
        return;
    connect(video, &VideoControllerBinding::playingChanged, this, [this, video] {
        // m_lastPlaying outlives the video, so a new one that starts in the state last told adds
        // no event.
        if (video->playing() == m_lastPlaying)
            return;
        m_lastPlaying = video->playing();
        writePlayback();
    });
    // Given write() as its way out, so its events are stamped like the others and stop with them
    // after finish().
    m_playerFace = new HeadlessPlayerFace(
        *m_room->sound(), [this](const char* event, const Json& members) { write(event, members); }, this);
}

void HeadlessParticipant::followParticipants()
{
    m_live = new RoomLiveData(this);
    m_live->setContainer(&m_container);
    // Connected before the room id is set, as that is what may bring the first value.
    connect(m_live, &RoomLiveData::roomChanged, this, &HeadlessParticipant::writeParticipants);
    m_live->setRoomId(m_room->roomId());
}

void HeadlessParticipant::writeParticipants()
{
    // Until the record has been read there is no list, which is not the same as an empty room.
    if (!m_live->hasRoom())
        return;
    const QStringList names = m_live->participantNames();
    Json list = Json::array();
    for (const QString& name : names)
        list.push_back(utf8(name));
    // Each one's player as the strip shows it; null for a member that tells none.
    const RoomReadiness* readiness = m_room ? m_room->readiness() : nullptr;
    Json members = Json::array();
    for (const QVariant& entry : m_live->participants()) {
        const QVariantMap participant = entry.toMap();
        const QString id = participant.value(QStringLiteral("id")).toString();
        // Without readiness this is only a placeholder, which the next line does not look at
        // because it tests readiness first.
        const auto told = readiness ? readiness->playback().find(id) : RoomPlayback::const_iterator();
        // Three things are needed: readiness exists, it lists the member, and a state is given.
        // Failing one, both state and offset are written as null, so an unknown offset is not
        // taken for 0.
        const bool known = readiness && told != readiness->playback().end() && told->state;
        members.push_back({{"name", utf8(participant.value(QStringLiteral("name")).toString())},
                           {"state", known ? Json(playerStateText(*told->state)) : Json(nullptr)},
                           {"offsetMs", known ? Json(told->offsetMs) : Json(nullptr)}});
    }
    Json event = {{"names", list}, {"count", names.size()}, {"members", members}};
    // Called for changes of the record and of the players' states alike, many of which leave the
    // event the same.
    if (event == m_lastParticipants)
        return;
    m_lastParticipants = event;
    write("participants", event);
}

void HeadlessParticipant::followReadiness()
{
    // May be null when readinessChanged comes, in which case there is nothing to connect to yet.
    RoomReadiness* readiness = m_room->readiness();
    if (!readiness)
        return;
    connect(readiness, &RoomReadiness::statusesChanged, this, &HeadlessParticipant::writeParticipants);
    connect(readiness, &RoomReadiness::waitChanged, this, [this, readiness] {
        // waitChanged can come with the same notice, and only a different text is worth an event.
        if (readiness->waitNotice() == m_lastWaitNotice)
            return;
        m_lastWaitNotice = readiness->waitNotice();
        write("waiting", {{"notice", utf8(m_lastWaitNotice)}});
    });
}

void HeadlessParticipant::followChat()
{
    m_chat = new ChatPanelModel(this);
    m_chat->setContainer(&m_container);
    // The outbox and the connection come before the room id, so a first delivery of messages finds
    // both: writeChat() needs the outbox to tell which lines are still on their way.
    m_chat->setOutbox(m_room->chatOutbox());
    connect(m_chat, &ChatPanelModel::messagesDelivered, this, &HeadlessParticipant::writeChat);
    m_chat->setRoomId(m_room->roomId());
    // Each line said here is told about until the database has it, or why not.
    connect(m_room->chatOutbox(), &ChatOutbox::reported, this,
            [this](const QString& id, ChatOutbox::Report report, const QString& reason) {
                switch (report) {
                case ChatOutbox::Report::Sent:
                    // Tells the driver which id was accepted; the line's text follows through
                    // writeChat() as a "chat" event.
                    write("sent", {{"id", utf8(id)}});
                    // The stream may have listed it before the answer came.
                    writeChat();
                    break;
                case ChatOutbox::Report::Pending:
                    write("pending", {{"id", utf8(id)}});
                    break;
                case ChatOutbox::Report::Failed:
                    write("failed", {{"id", utf8(id)}, {"message", utf8(reason)}});
                    break;
                }
            });
}

void HeadlessParticipant::writeChat()
{
    // Goes through the whole list at each call and relies on m_shownMessageIds to write a line
    // once, whatever the number of deliveries.
    for (int row = 0; row < m_chat->count(); ++row) {
        const ChatMessageModel& message = m_chat->messages().at(row);
        // A line of ours the database does not hold yet is told about as
        // pending or failed instead.
        const OutboxEntry* line = m_chat->outboxEntry(row);
        // A line of the outbox that is not yet delivered is skipped without being marked as shown.
        // It is looked at again at the next call, and written once its state is Delivered. Rows
        // without an outbox entry are written at once.
        if (m_shownMessageIds.contains(message.id) || (line && line->state != OutboxEntry::State::Delivered))
            continue;
        m_shownMessageIds.insert(message.id);
        write("chat", {{"from", utf8(message.senderName)},
                       {"text", utf8(message.content)},
                       {"system", message.type == MessageType::system}});
    }
}

void HeadlessParticipant::writePlaylist()
{
    const RoomPlaylist& playlist = *m_room->playlist();
    // The list has not been read yet: no event, rather than an empty playlist.
    if (!playlist.model())
        return;
    Json entries = Json::array();
    for (const PlaylistEntryModel& entry : playlist.model()->entries)
        entries.push_back(
            {{"index", entry.index}, {"title", utf8(entry.title)}, {"matched", playlist.isMatched(entry)}});
    // An empty text becomes null in the event, so the driver can test for a missing video without
    // comparing texts.
    const QString missing = playlist.missingText();
    Json members = {{"entries", entries},
                    {"current", playlist.model()->current},
                    {"missing", missing.isEmpty() ? Json(nullptr) : Json(utf8(missing))}};
    // The whole event is compared, so a file that becomes matched is told even if the entries stay
    // the same.
    if (members == m_lastPlaylist)
        return;
    m_lastPlaylist = members;
    write("playlist", members);
}

void HeadlessParticipant::handleLine(QByteArrayView line)
{
    // Commands that arrive after the end are dropped without an answer, since write() would be
    // silent anyway.
    if (m_finished)
        return;
    // The parser returns either a command or the text of its refusal. A line refused is told as an
    // error and the process goes on.
    const std::variant<HeadlessCommand, QString> parsed = parseHeadlessCommand(line);
    if (const auto* reason = std::get_if<QString>(&parsed))
        writeError(*reason);
    else
        runCommand(std::get<HeadlessCommand>(parsed));
}

void HeadlessParticipant::runCommand(const HeadlessCommand& command)
{
    using Kind = HeadlessCommand::Kind;
    // Sorts commands by what they need. Status and Leave work at any time, the chat, playlist and
    // host commands need a room, and the rest go on to the check for a ready player below.
    switch (command.kind) {
    case Kind::Status:
        writeStatus();
        return;
    case Kind::Leave:
        leave();
        return;
    case Kind::Say:
    case Kind::Queue:
    case Kind::Next:
        // Only the room is required, so a driver can chat or add a video while the player is still
        // loading. A relative path is resolved against the working directory of this process.
        if (!m_room)
            writeError(QStringLiteral("Pas encore dans la salle."));
        else if (command.kind == Kind::Say)
            say(command.text);
        else if (command.kind == Kind::Queue)
            m_room->playlist()->addVideo(QFileInfo(command.text).absoluteFilePath());
        else
            m_room->playlist()->next();
        return;
    case Kind::Host:
        if (!m_room)
            writeError(QStringLiteral("Pas encore dans la salle."));
        else
            startDetached(actAsHost(command.host, command.member), QStringLiteral("host command"));
        return;
    case Kind::Play:
    case Kind::Pause:
    case Kind::Toggle:
    case Kind::Seek:
    case Kind::Speed:
    case Kind::Player:
        break;
    }
    // Shared by all the playback commands, so the code under it may use the room, its video and
    // its player without testing them again.
    if (!m_room || !m_room->playerReady()) {
        writeError(QStringLiteral("Le lecteur n'est pas encore prêt."));
        return;
    }
    switch (command.kind) {
    case Kind::Play:
        playOrPause(true);
        break;
    case Kind::Pause:
        playOrPause(false);
        break;
    case Kind::Toggle:
        // Acts on the room as it is at that moment, so unlike play and pause it has no case where
        // nothing changes.
        m_room->togglePlayPause();
        break;
    case Kind::Seek:
        // The host's player is where the room is: its next heartbeat would
        // carry the seek to everyone, so it goes out at once as a seek for
        // the room, as the seek bar's does. A guest's moves its player only,
        // which the room then brings back in step.
        if (m_room->isHost())
            startDetached(m_room->follower().seekForRoom(command.position), QStringLiteral("seekForRoom"));
        else
            startDetached(m_room->video()->seekToPosition(command.position), QStringLiteral("seekTo"));
        break;
    case Kind::Speed:
        // Nothing to change: the answer is the speed as it is.
        if (command.speed == m_room->roomSpeed()->speed())
            writeSpeed();
        else
            startDetached(m_room->follower().setRoomSpeed(command.speed), QStringLiteral("setRoomSpeed"));
        break;
    case Kind::Player:
        m_playerFace->run(command.player);
        break;
    // These kinds have returned above. They are named rather than covered by a default, so the
    // compiler can point out a new kind that is handled in neither switch.
    case Kind::Status:
    case Kind::Leave:
    case Kind::Say:
    case Kind::Queue:
    case Kind::Next:
    case Kind::Host:
        break;
    }
}

// The arguments are taken by value because the coroutine outlives the command line they came from.
QCoro::Task<> HeadlessParticipant::actAsHost(HostAction action, QString memberName)
{
    const QPointer<HeadlessParticipant> self(this);
    const std::optional<UserSessionModel> session = m_container.userSessionProvider().state();
    // A reference into the stream, read only before the await: the value behind it may change
    // while the action runs.
    const auto& record = m_container.roomStreamProvider(m_room->roomId()).value();
    // Without a member's name the action applies to the user's own id, or to an empty one without
    // a session.
    QString memberId = session ? session->id : QString();
    if (!memberName.isEmpty()) {
        // Cleared before the search, so a name that is not found cannot fall back to the user's
        // own id.
        memberId.clear();
        if (record && *record) {
            for (const ParticipantModel& participant : (*record)->participants) {
                // Names are not checked for being unique: the search does not stop at a match, so
                // the last participant of that name is taken.
                if (participant.name == memberName)
                    memberId = participant.id;
            }
        }
        if (memberId.isEmpty()) {
            writeError(u"Aucun participant nommé « " % memberName % u" ».");
            co_return;
        }
    }
    const QPointer<HostPowers> host(m_room->host());
    const bool done = co_await host->run(action, memberId);
    // This object may have gone while the action ran, and then there is nobody to tell.
    if (self && !done)
        writeError(QStringLiteral("Refusé : seul l'hôte le peut, et pas sur lui-même."));
}

void HeadlessParticipant::playOrPause(bool play)
{
    // Nothing to change: the answer is the state as it is.
    if (m_room->videoController()->isPlaying() == play)
        writePlayback();
    else
        startDetached(m_room->follower().playOrPause(play), QStringLiteral("playOrPause"));
}

void HeadlessParticipant::say(const QString& text)
{
    const std::optional<UserSessionModel> session = m_container.userSessionProvider().state();
    // Without a session there is no author to give the line, so it is dropped without an event.
    if (!session)
        return;
    // Failure here means the line was refused on the spot. What becomes of an accepted line is
    // told later, through the outbox's reports connected in followChat().
    const Result<QString> said = m_room->chatOutbox()->say(text, session->id, session->name);
    if (said.isFailure())
        writeError(failureMessage(said.exception()));
}

void HeadlessParticipant::leave()
{
    // May be called again while leaving, but does nothing once the end has been told.
    if (m_finished)
        return;
    // On the way in, the room is left as soon as it is entered, or the way
    // in ends with nothing to leave.
    m_leaveRequested = true;
    // The end is not told here: it follows from the room's closeRequested or quitReady. Without a
    // room yet, enter() ends with Left, or enterRoom() quits the room it is given.
    if (m_room)
        m_room->quit();
}

void HeadlessParticipant::writeSettings()
{
    const HostPowers& host = *m_room->host();
    // canControl is this participant's own right, so the event may differ from one participant to
    // another under the same settings.
    const Json settings = {{"locked", host.locked()},
                           {"control", RoomSettingsModel::controlText(host.settings().control)},
                           {"canControl", host.canControlPlayback()}};
    // Each signal leads here, but the event is written only when one of the three values differs
    // from those last told.
    if (settings == m_lastSettings)
        return;
    m_lastSettings = settings;
    write("settings", settings);
}

void HeadlessParticipant::writeStatus()
{
    // Null until the player is ready, even if a controller exists. The status then shows not
    // playing, position 0 and normal speed.
    SWVideoController* player = m_room && m_room->playerReady() ? m_room->videoController() : nullptr;
    // What the drift is measured against: the room's position now on the
    // database's clock, and that clock's offset from this machine's.
    const std::optional<microseconds> room =
        m_room ? m_container.syncEngineServiceProvider().roomPosition() : std::nullopt;
    const std::optional<microseconds> clockOffset = m_container.databaseClockProvider().offset();
    // Works at any moment of the run. What is not known yet is null for the role, the room's
    // position and the clock offset; the other values fall back to a plain 0, false or normal
    // speed. Positions and drift are in milliseconds, the clock offset in microseconds.
    Json status = {{"role", m_room ? Json(m_room->isHost() ? "host" : "guest") : Json(nullptr)},
                   {"playing", player && player->isPlaying()},
                   {"positionMs", player ? wholeMs(player->position()) : 0},
                   {"driftMs", m_room ? m_room->driftMs() : 0},
                   {"roomPositionMs", room ? Json(wholeMs(*room)) : Json(nullptr)},
                   {"clockOffsetUs", clockOffset ? Json(clockOffset->count()) : Json(nullptr)},
                   {"participants", m_live ? m_live->participantCount() : 0},
                   {"speed", m_room ? m_room->roomSpeed()->speed() : room_speed::normal},
                   // The player's own, from libmpv: the room's, give or take a correction.
                   {"playerSpeed", player ? player->speed() : room_speed::normal}};
    // Called without a player too, so the status is completed in both cases.
    HeadlessPlayerFace::addStatus(status, player ? player->soundAndTracks() : nullptr);
    write("status", status);
}

void HeadlessParticipant::writeSpeed()
{
    // Written for a change of the room's speed, and also as the answer to a speed command that
    // changes nothing.
    write("speed", {{"value", m_room->roomSpeed()->speed()}});
}

void HeadlessParticipant::writePlayback()
{
    // Not tested for null: the callers are a signal of the room's video and a command already past
    // the check for a ready player.
    const SWVideoController* player = m_room->videoController();
    write("playback", {{"playing", player->isPlaying()}, {"positionMs", wholeMs(player->position())}});
}

void HeadlessParticipant::writeError(const QString& message)
{
    write("error", {{"message", utf8(message)}});
}

void HeadlessParticipant::write(const char* event, const Json& members)
{
    // The one gate for events: the time is taken here, as the line is written, and after finish()
    // nothing passes.
    if (!m_finished)
        m_writeLine(headlessEventLine(event, monotonicNow(), members));
}

void HeadlessParticipant::finish(int exitCode)
{
    // Several ways lead here, for instance closeRequested and then quitReady, and the first exit
    // code is the one that counts.
    if (m_finished)
        return;
    // Set before the signal, so whatever its receivers call back into already finds the
    // participant finished.
    m_finished = true;
    Q_EMIT finished(exitCode);
}

} // namespace quorvel
