// The application window on a real quorvel-db, driven as a user would: typing
// into the fields, pressing the tabs, the video selector and the buttons, with
// the file dialog's answer scripted.
#include "config/saved_server.h"
#include "core/database/firebase_rest_service.h"
#include "core/player/mpv_player.h"
#include "core/player/sw_video_controller.h"
#include "core/player/video_duration_probe.h"
#include "core/utils/completion.h"
#include "db_client.h"
#include "presentation/app/startup.h"
#include "presentation/providers/provider_container.h"
#include "presentation/providers/server_choice_notifier.h"
#include "presentation/screens/home/home_rules.h"
#include "presentation/screens/home/home_screen_state.h"
#include "presentation/screens/home/video_picker.h"
#include "presentation/widgets/widget_rules.h"
#include "quick_items.h"
#include "scripted_http_server.h"
#include "scripted_video_picker.h"
#include "task_wait.h"
#include "test_certificates.h"
#include "video_clips.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>

Q_IMPORT_QML_PLUGIN(QuorvelPlugin)

using namespace quorvel;
using namespace std::chrono_literals;
using std::chrono::microseconds;

namespace {

// One running application: its own container and window on the shared database.
class App {
public:
    App(QQmlEngine& engine, FirebaseRestService& rest, QSize size = {1100, 720})
        : m_container(rest, {}), m_home(m_container), state(&m_home)
    {
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Quorvel/presentation/app/QuorvelApp.qml")));
        m_window.reset(
            qobject_cast<QQuickWindow*>(component.createWithInitialProperties(windowProperties(m_container, m_home))));
        if (!m_window) {
            qWarning() << component.errors();
            return;
        }
        m_window->resize(size);
        state->setVideoPicker(&picker);
        state->setControllerFactory(
            [](const QString& path) { return createController(path, PlayerOutputs::headless()); });
    }

    bool shown() const { return m_window && state && QTest::qWaitForWindowExposed(m_window.get()); }
    QQuickWindow* window() const { return m_window.get(); }
    QQuickItem* root() const { return m_window->contentItem(); }

    // The named item that is on screen and takes input: the other tab's copy
    // and covered pages do not count.
    QQuickItem* visible(const QString& name) const
    {
        for (QQuickItem* item : itemsNamed(root(), name)) {
            if (item->isVisible() && item->isEnabled() && item->opacity() > 0 && onTopPage(item))
                return item;
        }
        return nullptr;
    }

    void click(const QString& name) const
    {
        QQuickItem* item = visible(name);
        QVERIFY2(item, qPrintable(name));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {},
                          item->mapToScene({item->width() / 2, item->height() / 2}).toPoint());
    }

    // Opens the server dialog from its control at the top.
    bool openServerDialog() const
    {
        if (!QTest::qWaitFor([this] { return visible(QStringLiteral("serverButton")) != nullptr; }))
            return false;
        click(QStringLiteral("serverButton"));
        return QTest::qWaitFor([this] { return visible(QStringLiteral("serverUrlField")) != nullptr; });
    }

    // Clicks into the field and types, key by key.
    void typeInto(const QString& field, const QString& text) const
    {
        QQuickItem* input = visible(field) ? itemNamed(visible(field), QStringLiteral("input")) : nullptr;
        QVERIFY2(input, qPrintable(field));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {},
                          input->mapToScene({input->width() - 2, input->height() / 2}).toPoint());
        QTRY_VERIFY(input->hasActiveFocus());
        typeText(m_window.get(), text);
    }

    // Selects the field's whole text and types over it.
    void retype(const QString& field, const QString& text) const
    {
        typeInto(field, QString());
        QTest::keyClick(m_window.get(), Qt::Key_A, Qt::ControlModifier);
        typeText(m_window.get(), text);
    }

    QString fieldText(const QString& field) const
    {
        return itemNamed(visible(field), QStringLiteral("input"))->property("text").toString();
    }

    QString fieldError(const QString& field) const
    {
        QQuickItem* error = itemNamed(visible(field), QStringLiteral("errorText"));
        return error->isVisible() ? error->property("text").toString() : QString();
    }

    // The transient message on screen, or empty.
    QString snack() const
    {
        QQuickItem* text = itemNamed(root(), QStringLiteral("snackText"));
        return text ? text->property("text").toString() : QString();
    }

    QString text(const QString& name) const
    {
        QQuickItem* item = visible(name);
        return item ? item->property("text").toString() : QString();
    }

    // Chooses the file through the video selector and waits for its fingerprint.
    void choose(const QString& path)
    {
        picker.next = path;
        const int asked = picker.asked;
        click(QStringLiteral("videoSelector"));
        QTRY_COMPARE(picker.asked, asked + 1);
        QTRY_VERIFY(!state->isHashing() && state->videoPath() == path);
    }

    // Types the name, chooses the clip and creates a room: the room screen
    // opened, or null when none opened.
    RoomScreenState* createRoom(const QString& name, const QString& clip)
    {
        QSignalSpy rooms(state, &HomeScreenState::roomOpened);
        typeInto(QStringLiteral("nameField"), name);
        choose(clip);
        click(QStringLiteral("createButton"));
        if (rooms.isEmpty() && !rooms.wait(10000))
            return nullptr;
        return rooms.at(0).at(0).value<RoomScreenState*>();
    }

    int depth() const { return m_window->property("stack").value<QObject*>()->property("depth").toInt(); }
    // The page stack ignores input while a page slides in or out.
    bool settled() const { return !m_window->property("stack").value<QObject*>()->property("busy").toBool(); }

private:
    // Made in this order, as the application makes them: the window last, so
    // that it goes first.
    ProviderContainer m_container;
    HomeScreenState m_home;

public:
    ScriptedVideoPicker picker;
    HomeScreenState* const state;

private:
    // Only the top page of the window's stack takes input.
    bool onTopPage(QQuickItem* item) const
    {
        auto* stack = m_window->property("stack").value<QQuickItem*>();
        auto* top = stack->property("currentItem").value<QQuickItem*>();
        for (QQuickItem* up = item; up; up = up->parentItem()) {
            if (up->parentItem() == stack)
                return up == top;
        }
        return true;
    }

    std::unique_ptr<QQuickWindow> m_window;
};

// The names the file dialog lists, top to bottom.
QStringList rowNames(const App& app)
{
    QList<QQuickItem*> rows = itemsNamed(app.root(), QStringLiteral("fileRow"));
    rows.removeIf([](QQuickItem* row) { return !row->isVisible(); });
    std::sort(rows.begin(), rows.end(), [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
    QStringList names;
    for (QQuickItem* row : rows)
        names.append(row->property("fileName").toString());
    return names;
}

} // namespace

class TestHomeScreen : public DbTestCase {
    Q_OBJECT

private:
    QQmlEngine m_engine;
    QTemporaryDir m_dir;
    QString m_clip;
    QString m_otherClip;
    // Another database client, kept as long as the windows that used it may
    // still be ending their watches.
    std::unique_ptr<FirebaseRestService> m_elsewhere;

private Q_SLOTS:
    void initTestCase()
    {
        // As the application prepares its engine: the fonts, the style and
        // Qt's own words in French; and the numeric locale libmpv needs.
        prepareQuick(m_engine);
        prepareMpvLocale();
        // The file dialog's folder is remembered in the test's own settings.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(startDb());
        m_clip = makeClip(QDir(m_dir.path()), QStringLiteral("film.mkv"), 2);
        m_otherClip = makeClip(QDir(m_dir.path()), QStringLiteral("autre.mkv"), 2);
    }

    void homeScreenLayoutAtTwoWidths()
    {
        App app(m_engine, *m_rest, {1280, 800});
        QVERIFY(app.shown());
        QCOMPARE(app.window()->title(), QStringLiteral("Quorvel"));
        // The entrance is over once the last part, the nickname field, is opaque.
        QTRY_COMPARE(itemNamed(app.root(), QStringLiteral("nameField"))->opacity(), 1.0);
        QTRY_COMPARE(itemNamed(app.root(), QStringLiteral("logo"))->scale(), 1.0);
        QCOMPARE(app.text(QStringLiteral("title")), QStringLiteral("Quorvel"));
        QCOMPARE(app.text(QStringLiteral("tagline")), QStringLiteral("Regardez ensemble, en parfaite synchronisation"));

        for (const int width : {1280, 600}) {
            app.window()->resize(width, 800);
            QQuickItem* column = app.visible(QStringLiteral("homeColumn"));
            QTRY_COMPARE(column->width(), 480.0);
            QTRY_COMPARE(column->mapToScene({}).x(), (width - 480) / 2.0);
            // Centred in the window's height when it fits.
            const QRectF box = column->mapRectToScene(column->boundingRect());
            QVERIFY2(qAbs(box.top() - (800 - box.bottom())) <= 1, qPrintable(QString::number(box.top())));
            const QImage shot = app.window()->grabWindow();
            QVERIFY(shot.save(QCoreApplication::applicationDirPath() + QStringLiteral("/home_%1.png").arg(width)));

            // The selected tab's pill, left of its label, and both ends of the create button.
            QQuickItem* pill = app.visible(QStringLiteral("tabIndicator"));
            QCOMPARE(shot.pixel(pill->mapToScene({8, pill->height() / 2}).toPoint()), qRgb(0x6C, 0x63, 0xFF));
            QQuickItem* button = app.visible(QStringLiteral("createButton"));
            const QRgb left = shot.pixel(button->mapToScene({2, button->height() / 2}).toPoint());
            const QRgb right = shot.pixel(button->mapToScene({button->width() - 2, button->height() / 2}).toPoint());
            QVERIFY2(qAbs(qRed(left) - 0x6C) <= 4 && qAbs(qBlue(left) - 0xFF) <= 4,
                     qPrintable(QString::number(left, 16)));
            const QColor end = WidgetRules::gradientEnd(QColor(0x6C, 0x63, 0xFF));
            QVERIFY2(qAbs(qRed(right) - end.red()) <= 6 && qAbs(qGreen(right) - end.green()) <= 6,
                     qPrintable(QString::number(right, 16)));
        }
        // Narrow windows keep 24 at each side; short ones scroll, 32 from the top.
        app.window()->resize(480, 560);
        QCOMPARE(app.window()->minimumSize(), QSize(480, 560));
        QTRY_COMPARE(app.visible(QStringLiteral("homeColumn"))->width(), 432.0);
        QTRY_COMPARE(app.visible(QStringLiteral("homeColumn"))->y(), 32.0);
        QQuickItem* scroller = app.visible(QStringLiteral("homeScroller"));
        QVERIFY(scroller->property("contentHeight").toReal() > scroller->height());
    }

    void fieldsAreCheckedOnPressAndTheCodeIsUpperCasedToSix()
    {
        App app(m_engine, *m_rest);
        QVERIFY(app.shown());
        QTRY_VERIFY(app.visible(QStringLiteral("nameField")));
        app.click(QStringLiteral("createButton"));
        QTRY_COMPARE(app.fieldError(QStringLiteral("nameField")), QStringLiteral("Pseudo requis"));
        app.typeInto(QStringLiteral("nameField"), QStringLiteral(" Z "));
        // Typing does not check again.
        QCOMPARE(app.fieldError(QStringLiteral("nameField")), QStringLiteral("Pseudo requis"));

        app.click(QStringLiteral("tab1"));
        QVERIFY(!app.visible(QStringLiteral("createButton")));
        QTRY_VERIFY(app.visible(QStringLiteral("codeField")));
        app.typeInto(QStringLiteral("codeField"), QStringLiteral("ab3x7"));
        QCOMPARE(app.fieldText(QStringLiteral("codeField")), QStringLiteral("AB3X7"));
        app.click(QStringLiteral("joinButton"));
        QTRY_COMPARE(app.fieldError(QStringLiteral("nameField")), QStringLiteral("Minimum 2 caractères"));
        QCOMPARE(app.fieldError(QStringLiteral("codeField")), QStringLiteral("6 caractères requis"));
        QCOMPARE(app.snack(), QString());

        typeText(app.window(), QStringLiteral("kz"));
        QCOMPARE(app.fieldText(QStringLiteral("codeField")), QStringLiteral("AB3X7K"));
        QCOMPARE(app.state->code(), QStringLiteral("AB3X7K"));
        QCOMPARE(app.state->name(), QStringLiteral(" Z "));
    }

    // The command line fills the form in: the window shows it as if typed,
    // and the flow stops where a person's would.
    void aSubmittedFormShowsWhatItHolds()
    {
        App app(m_engine, *m_rest);
        QVERIFY(app.shown());
        QVERIFY(app.window()->property("homeState").value<HomeScreenState*>() == app.state);
        waitForTask(app.state->submit({.name = QStringLiteral("Léa"),
                                       .action = RoomEntryRequest::Action::Join,
                                       .code = QStringLiteral("ab3x7k")}));
        QTRY_VERIFY(app.visible(QStringLiteral("nameField")) && app.visible(QStringLiteral("codeField")));
        QCOMPARE(app.fieldText(QStringLiteral("nameField")), QStringLiteral("Léa"));
        QCOMPARE(app.fieldText(QStringLiteral("codeField")), QStringLiteral("AB3X7K"));
        QTRY_COMPARE(app.snack(), QStringLiteral("Veuillez sélectionner votre vidéo"));
        QCOMPARE(app.depth(), 1);
    }

    // Where the desktop has no dialog of its own, as here, ours: dark, in
    // French, opened where the last video was chosen, listing folders and
    // videos only, and used with the keyboard alone.
    void theSelectorOpensTheFileDialogWhoseCancelChangesNothing()
    {
        App app(m_engine, *m_rest);
        QVERIFY(app.shown());
        QTRY_VERIFY(app.visible(QStringLiteral("nameField")));
        // The window's own dialog, not the scripted one.
        auto* picker = app.window()->findChild<FileDialogVideoPicker*>();
        QVERIFY(picker && picker != static_cast<VideoPicker*>(&app.picker));
        if (picker->nativeDialog())
            QSKIP("the desktop offers its own file dialog here");
        app.state->setVideoPicker(picker);
        QSettings settings;
        VideoFolder::remember(settings, m_otherClip);
        QFile notes(QDir(m_dir.path()).filePath(QStringLiteral("notes.txt")));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("séries")));

        QObject* dialog = app.window()->findChild<QObject*>(QStringLiteral("videoFileDialog"));
        QVERIFY(dialog);
        app.click(QStringLiteral("videoSelector"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QTRY_COMPARE(app.text(QStringLiteral("folderPath")), m_dir.path());
        QStringList rows;
        QTRY_VERIFY((rows = rowNames(app)).size() == 3);
        QCOMPARE(rows,
                 (QStringList{QStringLiteral("séries"), QStringLiteral("autre.mkv"), QStringLiteral("film.mkv")}));
        // Nothing chosen yet: nothing to open.
        QVERIFY(!itemNamed(app.root(), QStringLiteral("openButton"))->isEnabled());
        QVERIFY(app.window()->grabWindow().save(QCoreApplication::applicationDirPath() +
                                                QStringLiteral("/file_dialog.png")));

        // Escape cancels, and changes nothing.
        QTest::keyClick(app.window(), Qt::Key_Escape);
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QTRY_VERIFY(app.visible(QStringLiteral("empty")));
        QCOMPARE(app.state->videoPath(), std::nullopt);

        // Down to the folder, in and back out, down to the film, Enter.
        app.click(QStringLiteral("videoSelector"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QTRY_COMPARE(rowNames(app).size(), 3);
        QTest::keyClick(app.window(), Qt::Key_Down);
        QTest::keyClick(app.window(), Qt::Key_Return);
        QTRY_VERIFY(app.visible(QStringLiteral("emptyFolderText")));
        QTest::keyClick(app.window(), Qt::Key_Backspace);
        QTRY_COMPARE(rowNames(app).size(), 3);
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(app.window(), Qt::Key_Down);
        QTest::keyClick(app.window(), Qt::Key_Return);
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QTRY_COMPARE(app.state->videoPath(), std::optional(m_clip));
    }

    void pressingCreateWhileTheFingerprintIsComputed()
    {
        App app(m_engine, *m_rest);
        QVERIFY(app.shown());
        QTRY_VERIFY(app.visible(QStringLiteral("nameField")));
        Completion probeMayRun;
        app.state->setDurationProbe([probeMayRun](QString path) -> QCoro::Task<std::chrono::microseconds> {
            co_await probeMayRun;
            co_return co_await probeVideoDuration(path);
        });
        app.typeInto(QStringLiteral("nameField"), QStringLiteral("Zoé"));
        app.picker.next = m_clip;
        // The card keeps its height through all three states.
        const qreal cardHeight = app.visible(QStringLiteral("videoSelector"))->height();
        app.click(QStringLiteral("videoSelector"));
        QTRY_VERIFY(app.visible(QStringLiteral("computing")));
        QCOMPARE(app.visible(QStringLiteral("videoSelector"))->height(), cardHeight);
        app.click(QStringLiteral("createButton"));
        QTRY_COMPARE(app.snack(), QStringLiteral("Veuillez sélectionner une vidéo"));

        // The selector ignores taps while computing.
        app.picker.next = m_otherClip;
        app.click(QStringLiteral("videoSelector"));

        probeMayRun.complete();
        QTRY_VERIFY(app.visible(QStringLiteral("chosen")));
        QCOMPARE(app.visible(QStringLiteral("videoSelector"))->height(), cardHeight);
        QCOMPARE(app.text(QStringLiteral("fileName")), QStringLiteral("film.mkv"));
        QVERIFY(app.text(QStringLiteral("videoDetails")).startsWith(QStringLiteral("Durée: 0m02s · Hash: ")));
        // The next tap is answered: the picker was asked once before it, not
        // for the tap that came earlier.
        app.choose(m_otherClip);
        QCOMPARE(app.picker.asked, 2);
    }

    // The keyboard alone: it starts in the nickname field, Tab walks the
    // controls in reading order with a visible mark on each, Space acts on the
    // focused one and Enter in a field runs the selected tab's button.
    void theKeyboardAloneCreatesARoom()
    {
        App app(m_engine, *m_rest);
        QVERIFY(app.shown());
        QTRY_VERIFY(app.visible(QStringLiteral("nameField")));
        QSignalSpy rooms(app.state, &HomeScreenState::roomOpened);
        app.picker.next = m_clip;
        QTRY_VERIFY(itemNamed(app.visible(QStringLiteral("nameField")), QStringLiteral("input"))->hasActiveFocus());
        typeText(app.window(), QStringLiteral("Zoé"));

        struct Step {
            Qt::Key key;
            const char* focused;
        };
        // The server control at the top right comes after the form.
        const Step walk[] = {
            {Qt::Key_Tab, "videoSelector"}, {Qt::Key_Space, "videoSelector"},
            {Qt::Key_Tab, "createButton"},  {Qt::Key_Tab, "serverButton"},
            {Qt::Key_Tab, "tab0"},          {Qt::Key_Tab, "tab1"},
            {Qt::Key_Space, "tab1"},        {Qt::Key_Tab, "nameField"},
            {Qt::Key_Tab, "codeField"},     {Qt::Key_Tab, "videoSelector"},
            {Qt::Key_Tab, "joinButton"},    {Qt::Key_Tab, "serverButton"},
            {Qt::Key_Tab, "tab0"},          {Qt::Key_Space, "tab0"},
            {Qt::Key_Tab, "tab1"},          {Qt::Key_Tab, "nameField"},
        };
        for (const Step& step : walk) {
            const QString name = QString::fromLatin1(step.focused);
            QTest::keyClick(app.window(), step.key);
            // A field's focus is its input's, and the field's outline shows it.
            QTRY_VERIFY2(app.visible(name), step.focused);
            QQuickItem* control = app.visible(name);
            QQuickItem* input = itemNamed(control, QStringLiteral("input"));
            QTRY_VERIFY2(app.window()->activeFocusItem() == (input ? input : control),
                         qPrintable(name + u" ≠ " + app.window()->activeFocusItem()->objectName()));
            if (!input)
                QVERIFY2(itemNamed(control, QStringLiteral("focusRing"))->isVisible(), step.focused);
            if (step.key == Qt::Key_Space && name == u"videoSelector")
                QTRY_VERIFY(!app.state->isHashing() && app.state->videoPath() == m_clip);
        }
        QCOMPARE(app.state->tab(), 0);
        QCOMPARE(app.picker.asked, 1);

        QTest::keyClick(app.window(), Qt::Key_Return);
        QTRY_COMPARE(rooms.count(), 1);
        QTRY_COMPARE(app.depth(), 2);

        // Left as a person leaves it, so that nothing of the room outlives the window.
        QTRY_VERIFY(app.settled());
        app.click(QStringLiteral("backButton"));
        QTRY_VERIFY(app.visible(QStringLiteral("leaveButton")));
        app.click(QStringLiteral("leaveButton"));
        QTRY_COMPARE(app.depth(), 1);
    }

    // A file that could not be measured keeps its text, under a warning mark.
    void anUnmeasuredFileIsMarkedAsAWarning()
    {
        App app(m_engine, *m_rest);
        QVERIFY(app.shown());
        QTRY_VERIFY(app.visible(QStringLiteral("nameField")));
        const struct {
            bool measured;
            QString clip;
            const char* mark;
            QRgb color;
        } cases[] = {{false, m_clip, "warning", 0xFFFFBE5E}, {true, m_otherClip, "check", 0xFF00D4AA}};
        for (const auto& c : cases) {
            app.state->setDurationProbe([measured = c.measured](QString path) -> QCoro::Task<microseconds> {
                if (!measured)
                    co_return microseconds::zero();
                co_return co_await probeVideoDuration(path);
            });
            app.choose(c.clip);
            QTRY_VERIFY(app.visible(QStringLiteral("chosen")));
            QCOMPARE(app.text(QStringLiteral("videoDetails")).startsWith(QStringLiteral("Durée: 0m00s")), !c.measured);
            QQuickItem* mark = app.visible(QStringLiteral("chosenMark"));
            QCOMPARE(mark->property("name").toString(), QString::fromLatin1(c.mark));
            QCOMPARE(mark->property("color").value<QColor>().rgba(), c.color);
            if (!c.measured)
                QVERIFY(app.window()->grabWindow().save(QCoreApplication::applicationDirPath() +
                                                        QStringLiteral("/home_unmeasured.png")));
        }
    }

    void createAndJoinByCode()
    {
        App host(m_engine, *m_rest);
        QVERIFY(host.shown());
        QTRY_VERIFY(host.visible(QStringLiteral("nameField")));
        const QPointer<RoomScreenState> hostRoom = host.createRoom(QStringLiteral("Zoé"), m_clip);
        QVERIFY(hostRoom);
        const RoomModel room = hostRoom->room();
        // The room screen over the home screen, with the host's badge.
        QTRY_COMPARE(host.depth(), 2);
        QTRY_COMPARE(host.text(QStringLiteral("badgeText")), QStringLiteral("HÔTE"));
        QVERIFY(!host.visible(QStringLiteral("nameField")));
        // The engine owns the room's state; the open screen keeps it alive.
        m_engine.collectGarbage();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(hostRoom);

        App guest(m_engine, *m_rest);
        QVERIFY(guest.shown());
        QTRY_VERIFY(guest.visible(QStringLiteral("nameField")));
        QSignalSpy guestRooms(guest.state, &HomeScreenState::roomOpened);
        guest.typeInto(QStringLiteral("nameField"), QStringLiteral("Ana"));
        guest.click(QStringLiteral("tab1"));
        QTRY_VERIFY(guest.visible(QStringLiteral("codeField")));

        // A code nobody holds.
        guest.typeInto(QStringLiteral("codeField"), QStringLiteral("aaaaaa"));
        guest.choose(m_otherClip);
        guest.click(QStringLiteral("joinButton"));
        QTRY_COMPARE(guest.snack(), QStringLiteral("❌ Code invalide. Vérifiez le code."));
        QVERIFY(!guest.state->isLoading());

        // The right code with another file.
        guest.retype(QStringLiteral("codeField"), room.code.toLower());
        QCOMPARE(guest.fieldText(QStringLiteral("codeField")), room.code);
        guest.click(QStringLiteral("joinButton"));
        QTRY_COMPARE(guest.snack(), QStringLiteral("❌ Vidéo incorrecte ! Pas le même fichier que l'hôte."));

        // The same file, but the room was made with one more than 2 seconds longer.
        guest.choose(m_clip);
        QVERIFY(waitForTask(m_rest->patch(QStringLiteral("rooms/") + room.id,
                                          Json{{"videoDurationMs", room.videoDuration.count() / 1000 + 3000}})));
        guest.click(QStringLiteral("joinButton"));
        QTRY_COMPARE(guest.snack(), QStringLiteral("❌ Durée différente : vidéo non correspondante."));
        QVERIFY(!guest.state->isLoading());

        QVERIFY(waitForTask(m_rest->patch(QStringLiteral("rooms/") + room.id,
                                          Json{{"videoDurationMs", room.videoDuration.count() / 1000}})));
        guest.click(QStringLiteral("joinButton"));
        QTRY_COMPARE(guestRooms.count(), 1);
        QTRY_COMPARE(guest.depth(), 2);
        QTRY_COMPARE(guest.text(QStringLiteral("participantCount")), QStringLiteral("2"));
        QTRY_COMPARE(host.text(QStringLiteral("participantCount")), QStringLiteral("2"));

        // Leaving, confirmed, brings the home screen back as it was left.
        QTRY_VERIFY(guest.settled());
        guest.click(QStringLiteral("backButton"));
        QTRY_VERIFY(guest.visible(QStringLiteral("leaveButton")));
        guest.click(QStringLiteral("leaveButton"));
        QTRY_COMPARE(guest.depth(), 1);
        QTRY_VERIFY(guest.settled());
        QVERIFY(guest.visible(QStringLiteral("joinButton")));
        QCOMPARE(guest.fieldText(QStringLiteral("nameField")), QStringLiteral("Ana"));
        QCOMPARE(guest.fieldText(QStringLiteral("codeField")), room.code);
        QCOMPARE(guest.text(QStringLiteral("fileName")), QStringLiteral("film.mkv"));
        QCOMPARE(guest.text(QStringLiteral("videoDetails")), u"Durée: 0m02s · Hash: " % room.videoHash);
        QVERIFY(!guest.state->isLoading());
        QVERIFY(!guest.visible(QStringLiteral("spinner")));
        QVERIFY(guest.window()->grabWindow().save(QCoreApplication::applicationDirPath() +
                                                  QStringLiteral("/home_join_chosen.png")));
        QTRY_COMPARE(host.text(QStringLiteral("participantCount")), QStringLiteral("1"));
    }

    // The room's "Copier l'invitation" gives the server, the key and the
    // code; pasted into another window's code field, it sends that window to
    // the server and fills the code. A broken invite is refused and changes
    // nothing.
    void anInvitePastedIntoTheCodeFieldBringsItsServer()
    {
        App host(m_engine, *m_rest);
        QVERIFY(host.shown());
        QTRY_VERIFY(host.visible(QStringLiteral("nameField")));
        RoomScreenState* const hostRoom = host.createRoom(QStringLiteral("Zoé"), m_clip);
        QVERIFY(hostRoom);
        const RoomModel room = hostRoom->room();
        QTRY_VERIFY(host.settled() && host.visible(QStringLiteral("copyInviteButton")));
        host.click(QStringLiteral("copyInviteButton"));
        QTRY_COMPARE(host.snack(), QStringLiteral("Invitation copiée !"));
        const QString invite = QGuiApplication::clipboard()->text();
        QCOMPARE(invite,
                 u"quorvel://127.0.0.1:" % QString::number(m_server.port()) % u'/' % room.code % u"?key=test-key");

        // A window on another database, where the room is unknown.
        m_elsewhere = std::make_unique<FirebaseRestService>(
            FirebaseRestSettings{.server = {QStringLiteral("http://127.0.0.1:9"), QStringLiteral("other-key")}});
        FirebaseRestService& elsewhere = *m_elsewhere;
        App guest(m_engine, elsewhere);
        QVERIFY(guest.shown());
        QTRY_VERIFY(guest.visible(QStringLiteral("nameField")));
        QSignalSpy guestRooms(guest.state, &HomeScreenState::roomOpened);
        guest.typeInto(QStringLiteral("nameField"), QStringLiteral("Ana"));
        guest.click(QStringLiteral("tab1"));
        QTRY_VERIFY(guest.visible(QStringLiteral("codeField")));

        QGuiApplication::clipboard()->setText(QStringLiteral("quorvel://127.0.0.1/../x?key=k"));
        guest.typeInto(QStringLiteral("codeField"), QString());
        QTest::keyClick(guest.window(), Qt::Key_V, Qt::ControlModifier);
        QTRY_COMPARE(guest.snack(), QStringLiteral("Invitation invalide : le code de salle n'en est pas un."));
        QCOMPARE(guest.fieldText(QStringLiteral("codeField")), QString());
        QCOMPARE(elsewhere.server().databaseUrl, QStringLiteral("http://127.0.0.1:9"));

        QGuiApplication::clipboard()->setText(invite);
        QTest::keyClick(guest.window(), Qt::Key_V, Qt::ControlModifier);
        QTRY_COMPARE(guest.fieldText(QStringLiteral("codeField")), room.code);
        QCOMPARE(elsewhere.server(), m_rest->server());
        guest.choose(m_clip);
        guest.click(QStringLiteral("joinButton"));
        QTRY_COMPARE(guestRooms.count(), 1);
        QTRY_COMPARE(guest.text(QStringLiteral("participantCount")), QStringLiteral("2"));
        QTRY_COMPARE(host.text(QStringLiteral("participantCount")), QStringLiteral("2"));
    }

    // The server control opens the dialog: it names the current database,
    // takes an invite, says what a test found, and keeps the choice.
    void theServerDialogTestsAndKeepsTheChoice()
    {
        FirebaseRestService elsewhere({.server = {QStringLiteral("http://127.0.0.1:9"), QStringLiteral("other-key")}});
        App app(m_engine, elsewhere);
        QVERIFY(app.shown());
        QVERIFY(app.openServerDialog());
        // Not the bundled server's port: some other server on this machine.
        QCOMPARE(app.text(QStringLiteral("currentServer")), QStringLiteral("Actuel : 127.0.0.1:9"));
        QCOMPARE(app.fieldText(QStringLiteral("serverUrlField")), QStringLiteral("http://127.0.0.1:9"));
        app.click(QStringLiteral("testServerButton"));
        QTRY_COMPARE(app.text(QStringLiteral("serverTestResult")),
                     QStringLiteral("Serveur injoignable : vérifiez l'adresse et le réseau."));

        const QString url = m_server.baseUrl().toString();
        QGuiApplication::clipboard()->setText(u"quorvel://127.0.0.1:" % QString::number(m_server.port()) %
                                              u"?key=test-key");
        app.retype(QStringLiteral("serverUrlField"), QString());
        QTest::keyClick(app.window(), Qt::Key_V, Qt::ControlModifier);
        QTRY_COMPARE(app.fieldText(QStringLiteral("serverUrlField")), url);
        QCOMPARE(app.fieldText(QStringLiteral("serverKeyField")), QStringLiteral("test-key"));
        app.click(QStringLiteral("testServerButton"));
        // The test's quorvel-db has no access key.
        QTRY_COMPARE(app.text(QStringLiteral("serverTestResult")),
                     QStringLiteral("Base de données joignable : elle ne demande pas de clé."));
        QVERIFY(app.window()->grabWindow().save(QCoreApplication::applicationDirPath() +
                                                QStringLiteral("/home_server_dialog.png")));
        // Nothing changes before the choice is saved.
        QCOMPARE(elsewhere.server().databaseUrl, QStringLiteral("http://127.0.0.1:9"));

        app.click(QStringLiteral("saveServerButton"));
        QTRY_VERIFY(!app.visible(QStringLiteral("serverUrlField")));
        QCOMPARE(elsewhere.server(), (DatabaseServer{url, QStringLiteral("test-key")}));
        QVERIFY(savedServer::load() == (DatabaseServer{url, QStringLiteral("test-key")}));
    }

    // A key "Tester" saw refused is not kept on the first "Enregistrer": the
    // dialog asks, and only a second press keeps it.
    void theServerDialogAsksBeforeKeepingARefusedKey()
    {
        ScriptedHttpServer refusing;
        refusing.routeOthers(ScriptedHttpServer::json(401, R"({"error":"Permission denied"})"));
        const QString url = refusing.baseUrl();
        FirebaseRestService elsewhere({.server = {QStringLiteral("http://127.0.0.1:9"), QStringLiteral("other-key")}});
        App app(m_engine, elsewhere);
        QVERIFY(app.shown());
        QVERIFY(app.openServerDialog());
        app.retype(QStringLiteral("serverUrlField"), url);
        app.typeInto(QStringLiteral("serverKeyField"), QStringLiteral("wrong-key"));
        app.click(QStringLiteral("testServerButton"));
        QTRY_COMPARE(app.text(QStringLiteral("serverTestResult")),
                     QStringLiteral("Le serveur répond, mais refuse la clé."));

        app.click(QStringLiteral("saveServerButton"));
        QTRY_COMPARE(app.text(QStringLiteral("saveServerButton")), QStringLiteral("Enregistrer quand même"));
        QCOMPARE(app.text(QStringLiteral("serverTestResult")),
                 QStringLiteral("Le serveur a refusé cette clé au test. Enregistrer quand même ?"));
        QVERIFY(app.visible(QStringLiteral("serverUrlField")));
        QCOMPARE(elsewhere.server().databaseUrl, QStringLiteral("http://127.0.0.1:9"));

        app.click(QStringLiteral("saveServerButton"));
        QTRY_VERIFY(!app.visible(QStringLiteral("serverUrlField")));
        QCOMPARE(elsewhere.server(), (DatabaseServer{url, QStringLiteral("wrong-key")}));
        QVERIFY(savedServer::load() == (DatabaseServer{url, QStringLiteral("wrong-key")}));
    }

    // The dialog says whether the connection is encrypted and on whose word
    // the certificate is taken. "Tester" refuses a certificate other than the
    // pinned one before the key is sent, and says what to do. An invite's pin
    // goes with its server only, is kept with the choice and goes into the
    // invites written to it.
    void theServerDialogSaysHowTheConnectionIsSecured()
    {
        const TestCertificates certificates;
        QVERIFY(certificates.isReady());
        // Signed by an authority this process does not trust.
        const TestIdentity& served = certificates.signedForLoopback;
        ScriptedHttpServer tls(served.certificate, served.key);
        const QString url = tls.baseUrl();
        const QString port = url.section(u':', -1);
        const QString pin = certificates.selfSignedForAnotherHost.pin();
        const QString key = QStringLiteral("party-key");
        FirebaseRestService elsewhere({.server = {QStringLiteral("http://127.0.0.1:9"), QStringLiteral("other-key")}});
        App app(m_engine, elsewhere);
        QVERIFY(app.shown());
        QVERIFY(app.openServerDialog());
        const QString trust = QStringLiteral("serverTrust");
        QCOMPARE(app.text(trust), QStringLiteral("Connexion non chiffrée (http)"));

        QGuiApplication::clipboard()->setText(u"quorvel://127.0.0.1:" % port % u"?key=" % key % u"&tls=sha256:" %
                                              pin.toUpper());
        app.retype(QStringLiteral("serverUrlField"), QString());
        QTest::keyClick(app.window(), Qt::Key_V, Qt::ControlModifier);
        QTRY_COMPARE(app.fieldText(QStringLiteral("serverUrlField")), url);
        QCOMPARE(app.text(trust), QStringLiteral("Connexion chiffrée : certificat de l'invitation"));
        app.click(QStringLiteral("testServerButton"));
        QTRY_COMPARE(app.text(QStringLiteral("serverTestResult")),
                     certificateRefusalText(CertificateRefusal::NotThePinnedOne));
        QVERIFY(app.window()->grabWindow().save(QCoreApplication::applicationDirPath() +
                                                QStringLiteral("/home_server_dialog_pinned.png")));

        // Another server: the invite's pin is not its own, the system decides.
        app.retype(QStringLiteral("serverUrlField"), u"https://localhost:" % port);
        QTRY_COMPARE(app.text(trust), QStringLiteral("Connexion chiffrée : certificat reconnu par le système"));
        app.click(QStringLiteral("testServerButton"));
        QTRY_COMPARE(app.text(QStringLiteral("serverTestResult")),
                     certificateRefusalText(CertificateRefusal::Unverified));
        QCOMPARE(tls.handshakeCount(), 2);
        QVERIFY(tls.requests().isEmpty());

        app.retype(QStringLiteral("serverUrlField"), url);
        QTRY_COMPARE(app.text(trust), QStringLiteral("Connexion chiffrée : certificat de l'invitation"));
        app.click(QStringLiteral("saveServerButton"));
        QTRY_VERIFY(!app.visible(QStringLiteral("serverUrlField")));
        QCOMPARE(elsewhere.server(), (DatabaseServer{url, key, pin}));
        QVERIFY(savedServer::load() == (DatabaseServer{url, key, pin}));
        QCOMPARE(ServerChoiceNotifier(elsewhere).invite(QStringLiteral("K7QX2M")),
                 u"quorvel://127.0.0.1:" % port % u"/K7QX2M?key=" % key % u"&tls=sha256:" % pin);

        // Reopened on the current server, the dialog keeps its pin.
        app.click(QStringLiteral("serverButton"));
        QTRY_VERIFY(app.visible(QStringLiteral("serverUrlField")));
        QCOMPARE(app.text(trust), QStringLiteral("Connexion chiffrée : certificat de l'invitation"));
    }
};

int main(int argc, char** argv)
{
    // What the server dialog saves goes to a scratch directory, not the user's settings.
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvel"));
    TestHomeScreen test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_home_screen.moc"
