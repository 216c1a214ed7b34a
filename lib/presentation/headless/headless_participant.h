#pragma once

#include "core/player/mpv_player.h"
#include "presentation/screens/home/home_screen_state.h"
#include "presentation/screens/room/host_rules.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quorvel {

class ChatPanelModel;
class HeadlessPlayerFace;
class ProviderContainer;
class RoomLiveData;
class RoomScreenState;
struct HeadlessCommand;

// A participant without a window: the home screen's way into the room and the
// room screen's coordinator, driven by commands instead of a person, and told
// about as one JSON line per event. Every rule is theirs; this only translates.
class HeadlessParticipant : public QObject {
    Q_OBJECT

public:
    // How the process ends.
    enum ExitCode {
        Left = 0,
        Failed = 1,
        BadArguments = 2,
        RoomRefused = 3,
        FileUnreadable = 4,
    };

    using LineWriter = std::function<void(const QByteArray& line)>;

    // Goes in through `home`, as the window does; `writeLine` takes each
    // event line, line break included.
    HeadlessParticipant(HomeScreenState& home, RoomEntryRequest entry, PlayerOutputs outputs, LineWriter writeLine,
                        QObject* parent = nullptr);

    // Where the room's playlist is looked for, besides the video's folder.
    void setPlaylistFolders(const QStringList& folders) { m_playlistFolders = folders; }
    // Starts the way into the room, without waiting.
    void start();
    // One line of standard input, without its line break.
    void handleLine(QByteArrayView line);
    // Leaves the room as the leave button does, the question answered yes,
    // then finishes with Left, or after the leave flow's limit when the
    // database does not answer; during the way in, once it has ended.
    void leave();

Q_SIGNALS:
    // Nothing more will happen: the process may exit with `exitCode`.
    void finished(int exitCode);

private:
    QCoro::Task<> enter();
    void enterRoom(RoomScreenState* room);
    void followPlayer();
    // The members shown as absent, by name.
    void writeAbsent();
    // The roster and the chat, through the objects the room screen shows them with.
    void followParticipants();
    void followChat();
    void writeParticipants();
    // Who a play waits for, as the window's banner says it.
    void followReadiness();
    void writeChat();
    // The playlist as this member has it matched, when it changes.
    void writePlaylist();
    void runCommand(const HeadlessCommand& command);
    // The host's command on the member named (the room itself when none is).
    QCoro::Task<> actAsHost(HostAction action, QString memberName);
    // The room's settings as they change: locked, who controls, whether we may.
    void writeSettings();
    void playOrPause(bool play);
    // Says the line through the room's outbox, which tells how it goes.
    void say(const QString& text);
    void writeStatus();
    void writePlayback();
    void writeSpeed();
    void writeError(const QString& message);
    void write(const char* event, const Json& members = Json::object());
    void finish(int exitCode);

    ProviderContainer& m_container;
    const RoomEntryRequest m_entry;
    LineWriter m_writeLine;
    HomeScreenState& m_home;
    QPointer<RoomScreenState> m_room;
    RoomLiveData* m_live = nullptr;
    ChatPanelModel* m_chat = nullptr;
    HeadlessPlayerFace* m_playerFace = nullptr;
    // The first failure on the way in decides the exit code.
    std::optional<HomeScreenState::Failure> m_entryFailure;
    bool m_leaveRequested = false;
    bool m_finished = false;
    int m_exitCode = Left;
    bool m_lastPlaying = false;
    QString m_driftReadout;
    // The role last reported, from "joined" on: "role" tells changes only.
    bool m_reportedHost = false;
    std::optional<Json> m_lastParticipants;
    QString m_lastWaitNotice;
    QSet<QString> m_shownMessageIds;
    QStringList m_playlistFolders;
    Json m_lastPlaylist;
    Json m_lastSettings;
};

} // namespace quorvel
