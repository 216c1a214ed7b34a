#pragma once

#include "core/errors/result.h"
#include "data/models/room_model.h"
#include "data/models/user_session_model.h"
#include "presentation/providers/provider_container.h"
#include "presentation/screens/home/home_rules.h"
#include "presentation/screens/home/video_picker.h"
#include "presentation/screens/room/room_screen_state.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <optional>

namespace quorvel {

class FirebaseRoomService;

// What the command line asks of the home screen at start: the form's values,
// the video to choose, and the button to press once it is measured.
struct RoomEntryRequest {
    enum class Action { None, Create, Join };

    QString name;
    Action action = Action::None;
    QString code;
    std::optional<QString> videoPath;
};

// The home screen's state: the nickname and code typed, the tab, the chosen
// video with its fingerprint and duration, and the create and join flows that
// end in a room screen. Reads the application's state only through the container.
// Made in C++ for the application's life and handed to whichever face runs.
class HomeScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application at start and given to the window")
    Q_PROPERTY(quorvel::VideoPicker* videoPicker READ videoPicker WRITE setVideoPicker NOTIFY videoPickerChanged)
    // 0: create a room, 1: join one.
    Q_PROPERTY(int tab READ tab WRITE setTab NOTIFY tabChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    // The fields' errors from the last press of a button; empty when they passed.
    Q_PROPERTY(QString nameError READ nameError NOTIFY nameErrorChanged)
    Q_PROPERTY(QString codeError READ codeError NOTIFY codeErrorChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isHashing READ isHashing NOTIFY videoChanged)
    Q_PROPERTY(VideoSelector videoSelector READ videoSelector NOTIFY videoChanged)
    // Empty when no file is chosen.
    Q_PROPERTY(QString videoPath READ videoPathText NOTIFY videoChanged)
    Q_PROPERTY(QString videoFileName READ videoFileName NOTIFY videoChanged)
    // "Durée: … · Hash: …" once the duration is known, else empty.
    Q_PROPERTY(QString videoDetails READ videoDetails NOTIFY videoChanged)
    // A chosen file whose fingerprint or duration could not be read: the card
    // warns instead of showing success.
    Q_PROPERTY(bool videoUnreadable READ videoUnreadable NOTIFY videoChanged)
    Q_PROPERTY(quorvel::VideoCardLook videoCard READ videoCard NOTIFY videoChanged)
    // A tap on the video card opens the file dialog: not while a file is measured.
    Q_PROPERTY(bool canPickVideo READ canPickVideo NOTIFY videoChanged)

public:
    enum class VideoSelector { Computing, Empty, Chosen };
    Q_ENUM(VideoSelector)
    // What a red message reports: the chosen file could not be read or
    // measured, the room refused entry (unknown code, full, another video),
    // or anything else (the network, the session).
    enum class Failure { Video, Room, Other };
    Q_ENUM(Failure)

    using DurationProbe = std::function<QCoro::Task<std::chrono::microseconds>(QString path)>;

    explicit HomeScreenState(ProviderContainer& container, QObject* parent = nullptr);

    ProviderContainer& container() const { return _container; }

    VideoPicker* videoPicker() const { return _picker; }
    void setVideoPicker(VideoPicker* picker);

    int tab() const { return _tab; }
    void setTab(int tab);

    QString name() const { return _name; }
    void setName(const QString& name);

    QString code() const { return _code; }
    void setCode(const QString& code);

    QString nameError() const { return _nameError; }
    QString codeError() const { return _codeError; }
    bool isLoading() const { return _isLoading; }
    bool isHashing() const { return _isHashing; }
    VideoSelector videoSelector() const;
    const std::optional<QString>& videoPath() const { return _videoPath; }
    QString videoPathText() const { return _videoPath.value_or(QString()); }
    const std::optional<QString>& videoHash() const { return _videoHash; }
    const std::optional<std::chrono::microseconds>& videoDuration() const { return _videoDuration; }
    QString videoFileName() const;
    QString videoDetails() const;
    bool videoUnreadable() const;
    VideoCardLook videoCard() const;
    bool canPickVideo() const { return !_isHashing; }
    bool isMounted() const { return _mounted; }

    // How rooms open their player and how chosen files are measured; tests
    // put headless or gated ones here.
    void setControllerFactory(RoomScreenState::ControllerFactory factory) { _makeController = std::move(factory); }
    void setDurationProbe(DurationProbe probe) { _probe = std::move(probe); }

    // The code field's first formatter: an invite typed or pasted into it
    // sends this run to the invite's server and leaves its room code in the
    // field; a broken one is refused with its reason. Any other edit passes.
    Q_INVOKABLE QVariantMap takeInvite(const QVariantMap& oldValue, const QVariantMap& newValue);
    // An invite followed from a room's chat: this run goes to its server and
    // the join tab shows its code; a broken one shows its reason.
    Q_INVOKABLE void openInvite(const QString& invite);
    // This run goes to the invite's server, as when it is typed into the
    // code field: its room code, or nothing once the refusal is shown.
    std::optional<QString> useInvite(const QString& text);

    // The actions of the screen, started without waiting.
    Q_INVOKABLE void createRoom();
    Q_INVOKABLE void joinRoom();
    Q_INVOKABLE void pickVideo();
    // Enter in a field: the selected tab's button, as pressing it would.
    Q_INVOKABLE void runSelectedAction();
    // The selected tab's flow; nothing while a create or join is under way.
    QCoro::Task<> selectedAction();
    // Fills the form, chooses the video and presses the button the request
    // names, as a person would; stops at the first step that fails.
    QCoro::Task<> submit(RoomEntryRequest request);
    // The screen is gone: flows still waiting touch nothing any more.
    Q_INVOKABLE void dispose() { _mounted = false; }

    // The short text of a duration: 3m05s, or 1h02m from an hour on.
    static QString _fmt(std::chrono::microseconds duration);

    QCoro::Task<UserSessionModel> _ensureSession();
    QCoro::Task<> _createRoom();
    QCoro::Task<> _joinRoom();
    QCoro::Task<> _pickVideo();
    // The file at `path` becomes the chosen video, measured at once.
    QCoro::Task<> chooseVideo(QString path);
    QCoro::Task<> _computeHashAndDuration(QString path);

Q_SIGNALS:
    void videoPickerChanged();
    void tabChanged();
    void nameChanged();
    void codeChanged();
    void nameErrorChanged();
    void codeErrorChanged();
    void isLoadingChanged();
    void videoChanged();
    // A room was created or joined: the view shows its room screen on top.
    // The state is unparented and owned by the QML engine.
    void roomOpened(quorvel::RoomScreenState* state);
    // The view shows a red transient message; `failure` says what failed.
    void snackError(const QString& message, int durationMs, quorvel::HomeScreenState::Failure failure);

private:
    using RoomRequest =
        std::function<QCoro::Task<Result<RoomModel>>(FirebaseRoomService& rooms, const UserSessionModel& session)>;

    // After the checks of a create (as host) or a join: the session, the room
    // service's answer, and then the room screen or the failure's message.
    QCoro::Task<> enterRoom(bool asHost, RoomRequest request);
    // Runs the checks of the fields the form holds; true when all pass.
    bool checkForm(bool withCode);
    void setNameError(const QString& error);
    void setCodeError(const QString& error);
    void setLoading(bool loading);
    void showError(Failure failure, const QString& message,
                   std::chrono::milliseconds duration = std::chrono::seconds(4));
    void openRoom(RoomModel room);

    ProviderContainer& _container;
    QPointer<VideoPicker> _picker;
    RoomScreenState::ControllerFactory _makeController;
    DurationProbe _probe;
    bool _mounted = true;
    QString _nameError;
    QString _codeError;

    int _tab = 0;
    QString _name;
    QString _code;
    std::optional<QString> _videoPath;
    std::optional<QString> _videoHash;
    std::optional<std::chrono::microseconds> _videoDuration;
    bool _isLoading = false;
    bool _isHashing = false;
};

} // namespace quorvel
