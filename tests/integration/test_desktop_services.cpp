// The desktop's services on a session bus of the test's own (dbus-run-session):
// the media player the desktop drives, the screensaver held off while the room
// plays, notifications of news while the window is elsewhere. The desktop's
// side is played by fakes on bus connections of their own, so every call
// really crosses the bus; rooms run against a real quorvel-db.
#include "data/models/database_paths.h"
#include "data/models/sync_state_model.h"
#include "data/services/firebase_chat_service.h"
#include "db_client.h"
#include "presentation/desktop/desktop_integration.h"
#include "presentation/desktop/desktop_notifications.h"
#include "room_member.h"
#include "stdout_capture.h"
#include "task_wait.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <memory>

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

const QString mprisName = QStringLiteral("org.mpris.MediaPlayer2.quorvel");
const QString mprisPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString playerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

// A connection to the session bus apart from the application's, for a fake
// service or a remote control.
class BusPeer {
public:
    explicit BusPeer(QString name)
        : m_name(std::move(name)), m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name))
    {}
    ~BusPeer() { QDBusConnection::disconnectFromBus(m_name); }
    BusPeer(const BusPeer&) = delete;
    BusPeer& operator=(const BusPeer&) = delete;

    QDBusConnection& bus() { return m_bus; }
    bool offer(const QString& service, const QString& path, QObject* object)
    {
        return m_bus.registerObject(path, object, QDBusConnection::ExportScriptableSlots) &&
               m_bus.registerService(service);
    }
    // The application answers from this same thread: the event loop turns
    // while the call waits.
    QDBusMessage call(const QString& service, const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        return m_bus.call(message, QDBus::BlockWithGui, 5000);
    }
    QVariant property(const QString& interface, const QString& name)
    {
        const QDBusMessage reply = call(mprisName, mprisPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                        QStringLiteral("Get"), {interface, name});
        return reply.arguments().isEmpty() ? QVariant() : reply.arguments().first().value<QDBusVariant>().variant();
    }
    bool hasName(const QString& service) { return m_bus.interface()->isServiceRegistered(service); }

private:
    QString m_name;
    QDBusConnection m_bus;
};

class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    QStringList calls;

public Q_SLOTS:
    Q_SCRIPTABLE uint Inhibit(const QString& application, const QString& reason)
    {
        calls.append(QStringLiteral("Inhibit %1: %2 → %3").arg(application, reason).arg(++m_cookies));
        return m_cookies;
    }
    Q_SCRIPTABLE void UnInhibit(uint cookie) { calls.append(QStringLiteral("UnInhibit %1").arg(cookie)); }

private:
    uint m_cookies = 0;
};

class FakePortalRequest : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")

public:
    FakePortalRequest(QStringList& calls, int number) : m_calls(calls), m_number(number) {}

public Q_SLOTS:
    Q_SCRIPTABLE void Close() { m_calls.append(QStringLiteral("Close %1").arg(m_number)); }

private:
    QStringList& m_calls;
    const int m_number;
};

// The desktop portal's Inhibit: each hold is a request object of its own,
// closed to release it.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")

public:
    explicit FakePortal(QDBusConnection& bus) : m_bus(bus) {}
    QStringList calls;

public Q_SLOTS:
    Q_SCRIPTABLE QDBusObjectPath Inhibit(const QString& window, uint flags, const QVariantMap& options)
    {
        const int number = int(m_requests.size()) + 1;
        calls.append(QStringLiteral("Inhibit '%1' %2: %3 → %4")
                         .arg(window)
                         .arg(flags)
                         .arg(options.value(QStringLiteral("reason")).toString())
                         .arg(number));
        m_requests.push_back(std::make_unique<FakePortalRequest>(calls, number));
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/test/%1").arg(number);
        m_bus.registerObject(path, m_requests.back().get(), QDBusConnection::ExportScriptableSlots);
        return QDBusObjectPath(path);
    }

private:
    QDBusConnection& m_bus;
    std::vector<std::unique_ptr<FakePortalRequest>> m_requests;
};

struct Bubble {
    QString application;
    uint replaces = 0;
    QString summary;
    QString body;
    QStringList actions;
    // The id the service gave it.
    uint id = 0;
};

class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QList<Bubble> bubbles;
    QList<uint> closed;
    QStringList bodies() const
    {
        QStringList texts;
        for (const Bubble& bubble : bubbles)
            texts.append(bubble.body);
        return texts;
    }

public Q_SLOTS:
    Q_SCRIPTABLE uint Notify(const QString& application, uint replaces, const QString&, const QString& summary,
                             const QString& body, const QStringList& actions, const QVariantMap&, int)
    {
        const uint id = replaces != 0 ? replaces : ++m_ids;
        bubbles.append({application, replaces, summary, body, actions, id});
        return id;
    }
    Q_SCRIPTABLE void CloseNotification(uint id) { closed.append(id); }

private:
    uint m_ids = 0;
};

// The playback states and jumps a remote control hears of, in order.
class PlaybackListener : public QObject {
    Q_OBJECT

public:
    QStringList statuses;
    QList<qlonglong> jumps;

public Q_SLOTS:
    void seeked(qlonglong position) { jumps.append(position); }
    void changed(const QString& interface, const QVariantMap& values, const QStringList&)
    {
        if (interface == playerInterface && values.contains(QStringLiteral("PlaybackStatus")))
            statuses.append(values.value(QStringLiteral("PlaybackStatus")).toString());
    }
};

// Until the host's record holds `count` members: a join read later would be news.
void waitForMembers(RoomMember& member, qsizetype count)
{
    const auto members = [&member] {
        const auto& record = member.container.roomStreamProvider(member.room.id).value();
        return record && *record ? (*record)->participants.size() : 0;
    };
    QTRY_COMPARE(members(), count);
}

// Until the member's chat holds a line saying `content`.
void waitForLine(RoomMember& member, const QString& content)
{
    const auto holds = [&] {
        const auto& lines = member.container.chatMessagesProvider(member.room.id).value();
        return lines && std::ranges::any_of(*lines, [&](const ChatMessageModel& m) { return m.content == content; });
    };
    QTRY_VERIFY(holds());
}

void say(RoomMember& member, const QString& text)
{
    const UserSessionModel& session = *member.container.userSessionProvider().state();
    QVERIFY(waitForTask(member.container.firebaseChatServiceProvider().sendMessage(text, member.room.id, session.id,
                                                                                   session.name))
                .isSuccess());
}

void leave(RoomMember& member)
{
    QSignalSpy asked(member.state.get(), &RoomScreenState::leaveConfirmationRequested);
    QSignalSpy closed(member.state.get(), &RoomScreenState::closeRequested);
    member.state->leaveRoom();
    QTRY_COMPARE(asked.count(), 1);
    member.state->answerLeaveConfirmation(true);
    QTRY_COMPARE(closed.count(), 1);
}

// Makes `window` the active one, or another so that it is not.
void activate(QWindow& window)
{
    window.show();
    window.requestActivate();
    QTRY_VERIFY(window.isActive());
}

// The desktop's notification service, faked on a bus connection of its own.
struct NotificationService {
    BusPeer desktopSide{QStringLiteral("notifications")};
    FakeNotifications notifications;
    bool offered = desktopSide.offer(QStringLiteral("org.freedesktop.Notifications"),
                                     QStringLiteral("/org/freedesktop/Notifications"), &notifications);
};

// Zoé hosts with Léo in her room; her desktop integration, on `window`, tells
// her the room's news, bubbles no closer than `gap`.
struct NotifiedRoom {
    NotifiedRoom(FirebaseRestService& rest, std::chrono::milliseconds gap)
        : host(rest, QStringLiteral("Zoé")), guest(rest, QStringLiteral("Léo"), host.room)
    {
        host.waitReady();
        guest.waitReady();
        waitForMembers(host, 2);
        desktop = std::make_unique<DesktopIntegration>(host.container, &window,
                                                       DesktopIntegration::Options{.notificationGap = gap});
        desktop->setRoom(host.state.get());
    }

    RoomMember host;
    RoomMember guest;
    QWindow window;
    QWindow elsewhere;
    std::unique_ptr<DesktopIntegration> desktop;
    const QString title = u"Quorvel — salle " % host.room.code;
};

} // namespace

class TestDesktopServices : public DbTestCase {
    Q_OBJECT

private:
    std::optional<SyncStateModel> storedSync(const QString& roomId)
    {
        const auto value = waitForTask(m_rest->get(paths::roomSync(roomId)));
        return value ? std::optional(SyncStateModel::fromJson(*value)) : std::nullopt;
    }

    static bool onTheBus() { return QDBusConnection::sessionBus().isConnected(); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(startDb()); }

    // Media keys act as the room's play button: for everyone in the room.
    void theMediaPlayerDrivesTheRoom()
    {
        QVERIFY2(onTheBus(), "run under dbus-run-session");
        RoomMember host(*m_rest, QStringLiteral("Zoé"));
        RoomMember guest(*m_rest, QStringLiteral("Léo"), host.room);
        host.waitReady();
        guest.waitReady();
        QWindow window;
        DesktopIntegration desktop(host.container, &window, {});
        BusPeer controls(QStringLiteral("controls"));
        QVERIFY(!controls.hasName(mprisName));

        desktop.setRoom(host.state.get());
        QVERIFY(controls.hasName(mprisName));
        const QString root = QStringLiteral("org.mpris.MediaPlayer2");
        QCOMPARE(controls.property(root, QStringLiteral("Identity")), QVariant(QStringLiteral("Quorvel")));
        QCOMPARE(controls.property(root, QStringLiteral("DesktopEntry")),
                 QVariant(QStringLiteral("org.quorvel.Quorvel")));
        QCOMPARE(controls.property(root, QStringLiteral("CanRaise")), QVariant(true));
        QCOMPARE(controls.property(playerInterface, QStringLiteral("CanPlay")), QVariant(true));
        QCOMPARE(controls.property(playerInterface, QStringLiteral("PlaybackStatus")),
                 QVariant(QStringLiteral("Paused")));
        const auto metadata = qdbus_cast<QVariantMap>(controls.property(playerInterface, QStringLiteral("Metadata")));
        QCOMPARE(metadata.value(QStringLiteral("xesam:title")), QVariant(QStringLiteral("film.mkv")));
        QCOMPARE(metadata.value(QStringLiteral("mpris:length")).toLongLong(), 3'600'000'000LL);
        QVERIFY(metadata.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path().startsWith(u'/'));

        // What a desktop's media controls hear of the changes.
        PlaybackListener told;
        QVERIFY(controls.bus().connect(QString(), mprisPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                       QStringLiteral("PropertiesChanged"), &told,
                                       SLOT(changed(QString, QVariantMap, QStringList))));
        struct Step {
            const char* method;
            bool playing;
        };
        for (const Step step : {Step{"PlayPause", true}, Step{"Pause", false}, Step{"Play", true}, Step{"Stop", false},
                                Step{"PlayPause", true}, Step{"PlayPause", false}}) {
            const QString method = QString::fromLatin1(step.method);
            const QDBusMessage reply = controls.call(mprisName, mprisPath, playerInterface, method);
            QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
            QTRY_COMPARE(guest.player->isPlaying(), step.playing);
            const std::optional<SyncStateModel> stored = storedSync(host.room.id);
            QCOMPARE(stored->playbackState, step.playing ? PlaybackState::playing : PlaybackState::paused);
            QCOMPARE(stored->updatedByUserName, QStringLiteral("Zoé"));
            const QString status = step.playing ? QStringLiteral("Playing") : QStringLiteral("Paused");
            QCOMPARE(controls.property(playerInterface, QStringLiteral("PlaybackStatus")), QVariant(status));
            QTRY_COMPARE(told.statuses.value(told.statuses.size() - 1), status);
        }
        // Told once per change, never for nothing.
        QCOMPARE(told.statuses,
                 (QStringList{u"Playing"_qs, u"Paused"_qs, u"Playing"_qs, u"Paused"_qs, u"Playing"_qs, u"Paused"_qs}));

        // Seeking moves the room as a step of the seek bar does: once, where
        // it ended. A position for another video is not ours to take.
        QVERIFY(controls.bus().connect(QString(), mprisPath, playerInterface, QStringLiteral("Seeked"), &told,
                                       SLOT(seeked(qlonglong))));
        QCOMPARE(controls.property(playerInterface, QStringLiteral("CanSeek")), QVariant(true));
        const QVariant track = metadata.value(QStringLiteral("mpris:trackid"));
        const QVariant otherTrack =
            QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/quorvel/Quorvel/room/other")));
        // A jump either moves the host's player at once, or is refused.
        struct Jump {
            const char* method;
            QVariantList arguments;
            std::optional<qlonglong> reachedMs;
        };
        for (const Jump& jump : {Jump{"SetPosition", {track, qlonglong(600'000'000)}, 600'000},
                                 Jump{"Seek", {qlonglong(60'000'000)}, 660'000},
                                 Jump{"SetPosition", {otherTrack, qlonglong(5'000'000)}, std::nullopt},
                                 Jump{"SetPosition", {track, qlonglong(4'000'000'000)}, std::nullopt},
                                 Jump{"Seek", {qlonglong(-900'000'000)}, 0}}) {
            const QStringList commandsBefore = host.player->commands;
            const QDBusMessage reply =
                controls.call(mprisName, mprisPath, playerInterface, QString::fromLatin1(jump.method), jump.arguments);
            QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
            if (!jump.reachedMs) {
                QCOMPARE(host.player->commands, commandsBefore);
                continue;
            }
            QCOMPARE(host.player->commands.value(host.player->commands.size() - 1),
                     QStringLiteral("seek %1").arg(*jump.reachedMs));
            QTRY_COMPARE(storedSync(host.room.id)->position, std::chrono::milliseconds(*jump.reachedMs));
            QTRY_COMPARE(guest.player->position(), std::chrono::milliseconds(*jump.reachedMs));
        }
        QTRY_COMPARE(told.jumps, (QList<qlonglong>{600'000'000, 660'000'000, 0}));
        QVERIFY(!guest.player->isPlaying());

        // Raise brings the window up.
        QVERIFY(!window.isVisible());
        controls.call(mprisName, mprisPath, root, QStringLiteral("Raise"));
        QTRY_VERIFY(window.isVisible());

        leave(host);
        QVERIFY(!controls.hasName(mprisName));
    }

    void theScreensaverWaitsWhileTheRoomPlays_data()
    {
        QTest::addColumn<bool>("viaPortal");
        QTest::newRow("screensaver service") << false;
        QTest::newRow("desktop portal, without it") << true;
    }

    // Held on play, released on pause, on leaving the room and on the way out.
    void theScreensaverWaitsWhileTheRoomPlays()
    {
        QFETCH(bool, viaPortal);
        QVERIFY2(onTheBus(), "run under dbus-run-session");
        BusPeer desktopSide(QStringLiteral("screensaver"));
        FakeScreenSaver screenSaver;
        FakePortal portal(desktopSide.bus());
        const QStringList& calls = viaPortal ? portal.calls : screenSaver.calls;
        if (viaPortal)
            QVERIFY(desktopSide.offer(QStringLiteral("org.freedesktop.portal.Desktop"),
                                      QStringLiteral("/org/freedesktop/portal/desktop"), &portal));
        else
            QVERIFY(desktopSide.offer(QStringLiteral("org.freedesktop.ScreenSaver"),
                                      QStringLiteral("/org/freedesktop/ScreenSaver"), &screenSaver));
        const auto hold = [viaPortal](int n) {
            return viaPortal ? QStringLiteral("Inhibit '' 8: Lecture d'une vidéo → %1").arg(n)
                             : QStringLiteral("Inhibit Quorvel: Lecture d'une vidéo → %1").arg(n);
        };
        const auto release = [viaPortal](int n) {
            return (viaPortal ? QStringLiteral("Close %1") : QStringLiteral("UnInhibit %1")).arg(n);
        };

        RoomMember host(*m_rest, QStringLiteral("Zoé"));
        host.waitReady();
        QWindow window;
        auto desktop = std::make_unique<DesktopIntegration>(host.container, &window, DesktopIntegration::Options{});
        desktop->setRoom(host.state.get());
        // Play, pause, play: one hold each time, released by the pause.
        QStringList expected;
        for (int turn = 1; turn <= 2; ++turn) {
            waitForTask(host.state->follower()._togglePlayPause());
            expected.append(hold(turn));
            QTRY_COMPARE(calls, expected);
            if (turn == 2)
                break;
            waitForTask(host.state->follower()._togglePlayPause());
            expected.append(release(turn));
            QTRY_COMPARE(calls, expected);
        }
        // Leaving while it plays.
        leave(host);
        expected.append(release(2));
        QTRY_COMPARE(calls, expected);

        // A room's state destroyed while it plays, without a word: the room
        // is gone for the desktop too.
        RoomMember dropped(*m_rest, QStringLiteral("Zoé"));
        dropped.waitReady();
        desktop->setRoom(dropped.state.get());
        waitForTask(dropped.state->follower()._togglePlayPause());
        expected.append(hold(3));
        QTRY_COMPARE(calls, expected);
        QVERIFY(desktopSide.hasName(mprisName));
        dropped.state.reset();
        expected.append(release(3));
        QTRY_COMPARE(calls, expected);
        QVERIFY(!desktopSide.hasName(mprisName));

        // The application ends while another room plays.
        RoomMember next(*m_rest, QStringLiteral("Zoé"));
        next.waitReady();
        desktop->setRoom(next.state.get());
        waitForTask(next.state->follower()._togglePlayPause());
        expected.append(hold(4));
        QTRY_COMPARE(calls, expected);
        desktop.reset();
        expected.append(release(4));
        QTRY_COMPARE(calls, expected);
    }

    // A line from another member while the window is elsewhere: one bubble
    // that a click turns into the window, and the count in the title. Our
    // own lines and what is read in the window are no news.
    void newsReachesTheUserElsewhere()
    {
        QVERIFY2(onTheBus(), "run under dbus-run-session");
        NotificationService service;
        QVERIFY(service.offered);
        FakeNotifications& notifications = service.notifications;
        NotifiedRoom room(*m_rest, 300ms);
        auto& [host, guest, window, elsewhere, desktop, title] = room;
        QCOMPARE(window.title(), title);

        // Read in the window: no bubble.
        activate(window);
        say(guest, QStringLiteral("vu"));
        waitForLine(host, QStringLiteral("vu"));
        activate(elsewhere);
        say(host, QStringLiteral("à moi"));
        say(guest, QStringLiteral("salut"));
        QTRY_COMPARE(notifications.bodies(), QStringList{QStringLiteral("Léo : salut")});
        const Bubble& bubble = notifications.bubbles.first();
        QCOMPARE(bubble.application, QStringLiteral("Quorvel"));
        QCOMPARE(bubble.replaces, 0u);
        QCOMPARE(bubble.summary, title);
        QVERIFY(bubble.actions.contains(QStringLiteral("default")));
        QCOMPARE(window.title(), u"(1) " % title);

        // A click on it brings the window, where it is read.
        QDBusMessage click = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                        QStringLiteral("org.freedesktop.Notifications"),
                                                        QStringLiteral("ActionInvoked"));
        click << bubble.id << QStringLiteral("default");
        QVERIFY(service.desktopSide.bus().send(click));
        QTRY_VERIFY(window.isActive());
        QCOMPARE(window.title(), title);
        // Read, the bubble goes from the desktop.
        QTRY_COMPARE(notifications.closed, QList<uint>{bubble.id});
        QCOMPARE(notifications.bubbles.size(), 1);
    }

    // Ten pieces of news at once: the first shows, the others wait for the
    // gap and then replace it with their count, in one call.
    void aBurstIsToldOnce()
    {
        QVERIFY2(onTheBus(), "run under dbus-run-session");
        NotificationService service;
        QVERIFY(service.offered);
        FakeNotifications& notifications = service.notifications;
        DesktopNotifications bubbles(QDBusConnection::sessionBus(), QStringLiteral("Quorvel — salle K7QX2M"),
                                     {.gap = 300ms});
        for (int n = 1; n <= 10; ++n)
            bubbles.add(QStringLiteral("Léo : ligne %1").arg(n), true);
        QTRY_COMPARE(notifications.bubbles.size(), 2);
        QCOMPARE(notifications.bodies(), (QStringList{u"Léo : ligne 1"_qs, u"10 nouveaux messages"_qs}));
        QCOMPARE(notifications.bubbles[1].replaces, notifications.bubbles[0].id);
    }

    // Ten lines in a second, then someone coming and going: each burst is one
    // bubble on screen, told again with how many.
    void aBurstIsOneBubble()
    {
        QVERIFY2(onTheBus(), "run under dbus-run-session");
        NotificationService service;
        QVERIFY(service.offered);
        FakeNotifications& notifications = service.notifications;
        NotifiedRoom room(*m_rest, 1s);
        auto& [host, guest, window, elsewhere, desktop, title] = room;
        activate(elsewhere);

        for (int n = 1; n <= 10; ++n)
            say(guest, QStringLiteral("ligne %1").arg(n));
        QTRY_COMPARE(notifications.bodies().value(notifications.bubbles.size() - 1),
                     QStringLiteral("10 nouveaux messages"));
        QCOMPARE(notifications.bubbles.first().body, QStringLiteral("Léo : ligne 1"));
        QCOMPARE(notifications.bubbles.first().replaces, 0u);
        for (const Bubble& later : notifications.bubbles.mid(1))
            QCOMPARE(later.replaces, notifications.bubbles.first().id);
        QCOMPARE(window.title(), u"(10) " % title);

        // Read, then news of another kind makes a bubble of its own.
        activate(window);
        QCOMPARE(window.title(), title);
        activate(elsewhere);
        // Past the burst's gap, the next news shows at once.
        QTest::qWait(1100);
        const qsizetype before = notifications.bubbles.size();
        {
            RoomMember passing(*m_rest, QStringLiteral("Ana"), host.room);
            passing.waitReady();
            waitForMembers(host, 3);
            leave(passing);
        }
        QTRY_COMPARE(notifications.bodies().value(notifications.bubbles.size() - 1),
                     QStringLiteral("2 nouveautés dans la salle"));
        const QList<Bubble> news = notifications.bubbles.mid(before);
        QCOMPARE(news.first().body, QStringLiteral("Ana a rejoint la salle"));
        QCOMPARE(news.first().replaces, 0u);
        QVERIFY(news.first().id != notifications.bubbles.first().id);
        for (const Bubble& later : news.mid(1))
            QCOMPARE(later.replaces, news.first().id);
        QCOMPARE(window.title(), u"(2) " % title);
    }

    // The database goes away and comes back: the reopened streams hand back
    // what was read before, which is no news.
    void aReopenedStreamIsNoNews()
    {
        QVERIFY2(onTheBus(), "run under dbus-run-session");
        NotificationService service;
        QVERIFY(service.offered);
        FakeNotifications& notifications = service.notifications;
        NotifiedRoom room(*m_rest, 300ms);
        auto& [host, guest, window, elsewhere, desktop, title] = room;
        activate(elsewhere);

        say(guest, QStringLiteral("avant"));
        QTRY_COMPARE(notifications.bodies(), QStringList{QStringLiteral("Léo : avant")});
        m_server.kill();
        QVERIFY(m_server.start());
        say(guest, QStringLiteral("après"));
        waitForLine(host, QStringLiteral("après"));
        QCOMPARE(window.title(), u"(2) " % title);
        QTRY_COMPARE(notifications.bodies().value(notifications.bubbles.size() - 1),
                     QStringLiteral("2 nouveaux messages"));
    }

    // Run without a session bus (its own registration): one line says so,
    // and the room goes on as before.
    void withoutABus()
    {
        if (onTheBus())
            QSKIP("needs a process without a session bus");
        RoomMember host(*m_rest, QStringLiteral("Zoé"));
        host.waitReady();
        QWindow window;
        QString logged;
        {
            StdoutCapture capture;
            DesktopIntegration desktop(host.container, &window, {});
            desktop.setRoom(host.state.get());
            desktop.setRoom(nullptr);
            logged = capture.text();
        }
        QCOMPARE(logged.count(u'\n'), 1);
        QVERIFY2(logged.contains(u"Pas de bus de session"), qPrintable(logged));
        QCOMPARE(window.title(), QStringLiteral("Quorvel"));
    }
};

QTEST_MAIN(TestDesktopServices)
#include "test_desktop_services.moc"
