#include "db_client.h"
#include "db_server.h"
#include "headless_process.h"
#include "quick_items.h"
#include "task_wait.h"
#include "video_clips.h"

#include "core/player/sw_video_controller.h"
#include "presentation/app/launch_handover.h"
#include "presentation/app/single_instance.h"
#include "presentation/app/startup.h"
#include "presentation/app/window_memory.h"
#include "presentation/providers/provider_container.h"
#include "presentation/screens/home/home_screen_state.h"
#include "presentation/screens/home/video_picker.h"
#include "presentation/screens/room/room_screen_state.h"

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

using namespace quorvel;

namespace {

// The application's window as the application makes it: the home screen, and
// what later starts hand to it.
class Window {
public:
    Window(QQmlEngine& engine, FirebaseRestService& rest, const QVariantMap& placement = {})
        : container(rest, {}), home(container), handover(home)
    {
        home.setControllerFactory(
            [](const QString& path) { return createController(path, PlayerOutputs::headless()); });
        QVariantMap properties = windowProperties(container, home);
        properties.insert(placement);
        properties.insert(QStringLiteral("handover"), QVariant::fromValue(&handover));
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Quorvel/presentation/app/QuorvelApp.qml")));
        window.reset(qobject_cast<QQuickWindow*>(component.createWithInitialProperties(properties)));
        if (!window)
            qWarning() << component.errors();
    }

    bool shown() const { return window && QTest::qWaitForWindowExposed(window.get()); }
    int depth() const { return window->property("stack").value<QObject*>()->property("depth").toInt(); }

    // The named item that shows: not the other tab's copy.
    QQuickItem* shown(const QString& name) const
    {
        for (QQuickItem* item : itemsNamed(window->contentItem(), name)) {
            if (item->isVisible() && item->opacity() > 0)
                return item;
        }
        return nullptr;
    }

    // The text of the named item that shows, or empty.
    QString text(const QString& name) const
    {
        QQuickItem* item = shown(name);
        return item ? item->property("text").toString() : QString();
    }

    // A property of every shown item of that name, top to bottom.
    QStringList listed(const QString& name, const char* property) const
    {
        QList<QQuickItem*> rows = itemsNamed(window->contentItem(), name);
        rows.removeIf([](QQuickItem* row) { return !row->isVisible(); });
        std::sort(rows.begin(), rows.end(),
                  [](QQuickItem* a, QQuickItem* b) { return a->mapToScene({}).y() < b->mapToScene({}).y(); });
        QStringList values;
        for (QQuickItem* row : rows)
            values.append(row->property(property).toString());
        return values;
    }

    // A text field's text as it shows.
    QString field(const QString& name) const
    {
        QQuickItem* input = itemNamed(itemNamed(window->contentItem(), name), QStringLiteral("input"));
        return input ? input->property("text").toString() : QString();
    }

    // The transient message on screen, or empty.
    QString snack() const
    {
        QQuickItem* text = itemNamed(window->contentItem(), QStringLiteral("snackText"));
        return text ? text->property("text").toString() : QString();
    }

    // Made in this order, as the application makes them: the window last,
    // so that it goes first.
    ProviderContainer container;
    HomeScreenState home;
    LaunchHandover handover;
    std::unique_ptr<QQuickWindow> window;
};

// Leaves a socket file bound by nobody, as an instance that crashed does.
bool leaveStaleSocket(const QString& name)
{
    const QByteArray path = QDir(QDir::tempPath()).filePath(name).toLocal8Bit();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound && QFileInfo::exists(QString::fromLocal8Bit(path));
}

} // namespace

// A later start of the application hands what it was given to the window
// already open, which this test holds, and ends.
class TestDesktopApp : public DbTestCase {
    Q_OBJECT

private:
    QTemporaryDir m_configHome;
    QTemporaryDir m_dir;
    QQmlEngine m_engine;
    QString m_clip;
    QString m_otherClip;

    // The environment of a later start: the same user's settings and the
    // same database as this test's window.
    QProcessEnvironment laterStartEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_configHome.path());
        environment.insert(QStringLiteral("QUORVEL_DATABASE_URL"), m_server.baseUrl().toString());
        return environment;
    }

    // The name a later start with that environment looks for.
    QString instanceName() const
    {
        return SingleInstance::socketName(QSettings().fileName(), m_server.baseUrl().toString());
    }

    // Runs `quorvel arguments` in `folder`; its exit code, -1 when it did not end.
    int laterStart(const QStringList& arguments, const QString& folder = {})
    {
        QProcess start;
        start.setProcessEnvironment(laterStartEnvironment());
        start.setWorkingDirectory(folder.isEmpty() ? m_dir.path() : folder);
        start.start(QStringLiteral(QUORVEL_BINARY), arguments);
        // The window answers from this test's event loop, which must run meanwhile.
        if (!QTest::qWaitFor([&] { return start.state() == QProcess::NotRunning; }, 20'000)) {
            start.kill();
            start.waitForFinished();
            return -1;
        }
        if (start.exitCode() != 0)
            qWarning().noquote() << start.readAllStandardError() << start.readAllStandardOutput();
        return start.exitStatus() == QProcess::NormalExit ? start.exitCode() : -1;
    }

    QString invite(Window& window, const QString& code) const
    {
        return window.container.serverChoiceProvider().invite(code);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // This test's user settings, which the later starts share.
        qputenv("XDG_CONFIG_HOME", m_configHome.path().toUtf8());
        QCoreApplication::setOrganizationName(QStringLiteral("Quorvel"));
        QCoreApplication::setApplicationName(QStringLiteral("Quorvel"));
        prepareQuick(m_engine);
        prepareMpvLocale();
        QVERIFY(startDb());
        m_clip = makeClip(QDir(m_dir.path()), QStringLiteral("film.mkv"), 2);
        m_otherClip = makeClip(QDir(m_dir.path()), QStringLiteral("autre film.mkv"), 2);
        QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("Séries")));
        QVERIFY(QFile::copy(m_clip, QDir(m_dir.path()).filePath(QStringLiteral("Séries/e1.mkv"))));
    }

    void init() { QSettings().clear(); }

    // An invite shows the join tab with its code, a file is chosen and
    // measured as if picked in the dialog; the window is asked to the front.
    void aLaterStartHandsItsArgumentsToTheOpenWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("file");
        const QString invite = QStringLiteral("INVITE");
        QTest::newRow("invite") << QStringList{invite} << 1 << QStringLiteral("AB3X7K") << QString();
        QTest::newRow("file, relative") << QStringList{QStringLiteral("film.mkv")} << 0 << QString() << m_clip;
        QTest::newRow("file URL") << QStringList{QUrl::fromLocalFile(m_otherClip).toString(QUrl::FullyEncoded)} << 0
                                  << QString() << m_otherClip;
        QTest::newRow("invite and file") << QStringList{invite, m_clip} << 1 << QStringLiteral("AB3X7K") << m_clip;
    }

    void aLaterStartHandsItsArgumentsToTheOpenWindow()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, tab);
        QFETCH(QString, code);
        QFETCH(QString, file);
        Window window(m_engine, *m_rest);
        QVERIFY(window.shown());
        SingleInstance instance;
        QVERIFY(instance.listen(instanceName()));
        connect(&instance, &SingleInstance::received, &window.handover, &LaunchHandover::take);
        QSignalSpy front(&window.handover, &LaunchHandover::frontRequested);
        arguments.replaceInStrings(QStringLiteral("INVITE"), invite(window, QStringLiteral("AB3X7K")));

        QCOMPARE(laterStart(arguments), 0);
        QCOMPARE(front.size(), 1);
        QTRY_COMPARE(window.home.tab(), tab);
        QCOMPARE(window.field(QStringLiteral("codeField")), code);
        if (!file.isEmpty()) {
            QCOMPARE(window.home.videoPath(), std::optional(file));
            QTRY_VERIFY(!window.home.isHashing());
            QVERIFY(window.home.videoHash().has_value());
            QVERIFY(window.home.videoDetails().startsWith(QStringLiteral("Durée: 0m02s")));
        }
        QCOMPARE(window.depth(), 1);
    }

    // A room on screen stays: it says what arrived, which waits for the home
    // screen once the room is left, filled in but not pressed, even when the
    // later start asked for the button too.
    void aRoomOnScreenIsNotLeftForALaterStart()
    {
        Window window(m_engine, *m_rest);
        QVERIFY(window.shown());
        SingleInstance instance;
        QVERIFY(instance.listen(instanceName()));
        connect(&instance, &SingleInstance::received, &window.handover, &LaunchHandover::take);
        QSignalSpy rooms(&window.home, &HomeScreenState::roomOpened);
        waitForTask(window.home.submit(
            {.name = QStringLiteral("Alice"), .action = RoomEntryRequest::Action::Create, .videoPath = m_clip}));
        QTRY_COMPARE(rooms.size(), 1);
        QTRY_COMPARE(window.depth(), 2);
        auto* room = rooms.at(0).at(0).value<RoomScreenState*>();

        QCOMPARE(laterStart({QStringLiteral("--name"), QStringLiteral("Bob"), QStringLiteral("--join"),
                             invite(window, QStringLiteral("XYZ789")), m_otherClip}),
                 0);
        QTRY_COMPARE(window.snack(), QStringLiteral("Invitation à la salle XYZ789 et vidéo « autre film.mkv » "
                                                    "reçues : elles vous attendront à l'accueil quand vous "
                                                    "quitterez cette salle."));
        QCOMPARE(window.depth(), 2);
        QCOMPARE(window.home.tab(), 0);
        QCOMPARE(window.home.videoPath(), std::optional(m_clip));

        QSignalSpy asked(room, &RoomScreenState::leaveConfirmationRequested);
        room->leaveRoom();
        QTRY_COMPARE(asked.size(), 1);
        room->answerLeaveConfirmation(true);
        QTRY_COMPARE(window.depth(), 1);
        QTRY_COMPARE(window.home.tab(), 1);
        QCOMPARE(window.field(QStringLiteral("codeField")), QStringLiteral("XYZ789"));
        QCOMPARE(window.field(QStringLiteral("nameField")), QStringLiteral("Bob"));
        QCOMPARE(window.home.videoPath(), std::optional(m_otherClip));
        QTRY_VERIFY(!window.home.isHashing());
        // Nothing was pressed: no join was tried, so no refusal shows.
        QCOMPARE(rooms.size(), 1);
        QCOMPARE(window.home.isLoading(), false);
    }

    // A participant without a window, and a start asked for a window of its
    // own, never look for the open one.
    void headlessAndNewInstanceRunsKeepToThemselves()
    {
        SingleInstance instance;
        QVERIFY(instance.listen(instanceName()));
        QSignalSpy received(&instance, &SingleInstance::received);

        HeadlessProcess headless(QStringLiteral("headless"));
        headless.start({QStringLiteral("--headless"), QStringLiteral("--name"), QStringLiteral("Léa"),
                        QStringLiteral("--create"), m_clip},
                       laterStartEnvironment());
        QVERIFY2(headless.await(headlessEvent("joined")), headless.log().constData());
        headless.send({{"command", "leave"}});
        QCOMPARE(headless.waitForExit(), 0);

        QProcess separate;
        separate.setProcessEnvironment(laterStartEnvironment());
        separate.start(QStringLiteral(QUORVEL_BINARY), {QStringLiteral("--new-instance"), m_clip});
        QByteArray log;
        // Its own window reports its own database, which a start that handed over never does.
        QTRY_VERIFY_WITH_TIMEOUT((log += separate.readAllStandardOutput(), log.contains("Base de données")), 20'000);
        QVERIFY(!log.contains("Remis à la fenêtre"));
        separate.terminate();
        QVERIFY(separate.waitForFinished(10'000));
        QCOMPARE(received.size(), 0);
    }

    // The socket of an instance that crashed is taken over by the next one.
    void aCrashedInstanceLeavesNoObstacle()
    {
        const QString name = instanceName();
        QVERIFY(leaveStaleSocket(name));
        Window window(m_engine, *m_rest);
        QVERIFY(window.shown());
        SingleInstance instance;
        QVERIFY(instance.listen(name));
        connect(&instance, &SingleInstance::received, &window.handover, &LaunchHandover::take);
        QCOMPARE(laterStart({m_clip}), 0);
        QTRY_COMPARE(window.home.videoPath(), std::optional(m_clip));
        QTRY_VERIFY(!window.home.isHashing());
    }

    // The path can be typed: its completions show under it, ↓ and Enter take
    // one, Enter opens a folder or takes a file, and a path that names nothing
    // says so. The places come first, and the dialog opens beside the file
    // chosen.
    void aPathTypedInTheFileDialog()
    {
        Window window(m_engine, *m_rest);
        QVERIFY(window.shown());
        auto* picker = window.window->findChild<FileDialogVideoPicker*>();
        QVERIFY(picker);
        if (picker->nativeDialog())
            QSKIP("the desktop offers its own file dialog here");
        QObject* dialog = window.window->findChild<QObject*>(QStringLiteral("videoFileDialog"));
        QVERIFY(dialog);
        const auto open = [&] {
            QTRY_VERIFY(window.shown(QStringLiteral("videoSelector")));
            clickCentre(window.shown(QStringLiteral("videoSelector")));
            QTRY_VERIFY(dialog->property("opened").toBool());
        };
        const auto typePath = [&](const QString& text) {
            QTest::keyClick(window.window.get(), Qt::Key_L, Qt::ControlModifier);
            QTRY_VERIFY(window.shown(QStringLiteral("folderPath")) &&
                        window.shown(QStringLiteral("folderPath"))->hasActiveFocus());
            typeText(window.window.get(), text);
        };
        const QString dir = m_dir.path();

        open();
        QCOMPARE(window.listed(QStringLiteral("placeRow"), "name").value(0), QStringLiteral("Dossier personnel"));
        typePath(dir + u"/au");
        QTRY_COMPARE(window.listed(QStringLiteral("suggestionRow"), "path"), QStringList{dir + u"/autre film.mkv"});
        QVERIFY(window.window->grabWindow().save(QCoreApplication::applicationDirPath() +
                                                 QStringLiteral("/file_dialog_typed.png")));
        QTest::keyClick(window.window.get(), Qt::Key_Down);
        QTest::keyClick(window.window.get(), Qt::Key_Return);
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QTRY_COMPARE(window.home.videoPath(), std::optional(m_otherClip));
        QTRY_VERIFY(!window.home.isHashing());

        // Beside the chosen file; a relative folder typed is entered.
        open();
        QTRY_COMPARE(window.text(QStringLiteral("folderPath")), dir);
        // The folder just used is among the places now.
        QVERIFY(window.listed(QStringLiteral("placeRow"), "name").contains(QFileInfo(dir).fileName()));
        typePath(QStringLiteral("Séries"));
        QTest::keyClick(window.window.get(), Qt::Key_Return);
        QTRY_COMPARE(window.text(QStringLiteral("folderPath")), dir + u"/Séries");
        QTRY_COMPARE(window.listed(QStringLiteral("fileRow"), "fileName"), QStringList{QStringLiteral("e1.mkv")});
        typePath(QStringLiteral("e1"));
        QTRY_COMPARE(window.listed(QStringLiteral("suggestionRow"), "path"), QStringList{QStringLiteral("e1.mkv")});
        QTest::keyClick(window.window.get(), Qt::Key_Return);
        QTRY_COMPARE(window.text(QStringLiteral("pathError")), QStringLiteral("Ce chemin n'existe pas : e1"));
        QVERIFY(dialog->property("visible").toBool());
        QTest::keyClick(window.window.get(), Qt::Key_Down);
        QTest::keyClick(window.window.get(), Qt::Key_Return);
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QTRY_COMPARE(window.home.videoPath(), std::optional(dir + u"/Séries/e1.mkv"));
    }

    // The next run's window comes back where this one was left, full screen
    // or not, with the nickname typed; a nickname the form refuses is not kept.
    void theWindowAndTheNicknameAreRemembered()
    {
        const QRect normal(120, 80, 900, 640);
        {
            Window first(m_engine, *m_rest, WindowMemory::initialPlacement());
            QVERIFY(first.shown());
            WindowMemory memory(*first.window, first.home);
            QCOMPARE(first.field(QStringLiteral("nameField")), QString());
            first.window->setGeometry(normal);
            QTRY_COMPARE(memory.placement().geometry, normal);
            // Full screen, the window manager gives it the whole screen.
            first.window->showFullScreen();
            QTRY_VERIFY(first.window->windowStates() & Qt::WindowFullScreen);
            first.window->setGeometry(first.window->screen()->geometry());
            QTRY_COMPARE(first.window->geometry(), first.window->screen()->geometry());
            first.home.setName(QStringLiteral("  Zoé "));
            memory.save();
            QCOMPARE(memory.placement().geometry, normal);
            QCOMPARE(memory.placement().maximized, false);
        }
        {
            Window second(m_engine, *m_rest, WindowMemory::initialPlacement());
            QVERIFY(second.shown());
            WindowMemory memory(*second.window, second.home);
            QCOMPARE(second.window->geometry(), normal);
            QTRY_COMPARE(second.field(QStringLiteral("nameField")), QStringLiteral("Zoé"));
            second.home.setName(QStringLiteral("Z"));
            memory.save();
        }
        Window third(m_engine, *m_rest, WindowMemory::initialPlacement());
        QVERIFY(third.shown());
        WindowMemory memory(*third.window, third.home);
        QTRY_COMPARE(third.field(QStringLiteral("nameField")), QStringLiteral("Zoé"));
    }
};

int main(int argc, char** argv)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    TestDesktopApp test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_desktop_app.moc"
