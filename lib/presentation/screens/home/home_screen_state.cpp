/*
 * Holds the home form and runs the flows behind it: measuring a chosen video, creating a room and
 * joining one. A choice goes through chooseVideo() to _computeHashAndDuration(), which publishes
 * the fingerprint and duration that the room flows need. Those flows check the form, pack its
 * values into a RoomRequest and meet in enterRoom(), which gets the session, calls the service and
 * emits roomOpened or snackError. The flows are coroutines, and their results reach the form only
 * after gone() has told that the screen is still there.
 */
#include "presentation/screens/home/home_screen_state.h"

#include "config/invite_text.h"
#include "core/errors/app_exception.h"
#include "core/player/video_duration_probe.h"
#include "core/utils/app_logger.h"
#include "core/utils/detached_task.h"
#include "core/utils/duration_text.h"
#include "data/services/file_hash_service.h"
#include "data/services/firebase_room_service.h"
#include "data/services/user_session_notifier.h"
#include "presentation/screens/home/home_rules.h"

#include <QQmlEngine>

namespace quorvel {

using namespace std::chrono;

namespace {

// After a wait: the screen was destroyed or taken away meanwhile.
bool gone(const QPointer<HomeScreenState>& self)
{
    // The null test comes first: a QPointer turns null once the object is destroyed, and
    // isMounted() may then not be called. dispose() clears only the flag, so both tests are
    // needed.
    return !self || !self->isMounted();
}

// Join failures stay up longer than the other messages, and a refused key,
// sign-in or certificate, which asks for a change in the database's project or
// its server, longer still.
constexpr milliseconds joinFailureDuration = seconds(5);
constexpr milliseconds refusalDuration = seconds(10);

// A room service's failure: the room's own refusals, or anything else.
HomeScreenState::Failure failureOf(const std::exception_ptr& exception)
{
    if (const auto* e = exceptionAs<AppException>(exception)) {
        switch (e->kind()) {
        case AppException::Kind::RoomNotFound:
        case AppException::Kind::RoomFull:
        case AppException::Kind::VideoMismatch:
        case AppException::Kind::VideoDurationMismatch:
        case AppException::Kind::RoomLocked:
        case AppException::Kind::RemovedFromRoom:
            return HomeScreenState::Failure::Room;
        case AppException::Kind::Network:
        case AppException::Kind::FileHash:
            break;
        }
    }
    return HomeScreenState::Failure::Other;
}

} // namespace

HomeScreenState::HomeScreenState(ProviderContainer& container, QObject* parent)
    : QObject(parent), _container(container),
      _makeController([](const QString& path) { return createController(path); }), _probe(probeVideoDuration)
{}

void HomeScreenState::setVideoPicker(VideoPicker* picker)
{
    if (_picker == picker)
        return;
    _picker = picker;
    Q_EMIT videoPickerChanged();
}

void HomeScreenState::setTab(int tab)
{
    // Setting the tab already shown stops here, so its code error stays up.
    if (_tab == tab)
        return;
    _tab = tab;
    // The code field is built anew with the join tab, without its old error.
    setCodeError({});
    Q_EMIT tabChanged();
}

void HomeScreenState::setName(const QString& name)
{
    if (_name == name)
        return;
    _name = name;
    Q_EMIT nameChanged();
}

void HomeScreenState::setCode(const QString& code)
{
    if (_code == code)
        return;
    _code = code;
    Q_EMIT codeChanged();
}

HomeScreenState::VideoSelector HomeScreenState::videoSelector() const
{
    // Asked first because chooseVideo() sets the path before measuring starts: with the path
    // first, a file still being measured would read as Chosen.
    if (_isHashing)
        return VideoSelector::Computing;
    return _videoPath ? VideoSelector::Chosen : VideoSelector::Empty;
}

QString HomeScreenState::videoFileName() const
{
    return _videoPath ? HomeRules::fileName(*_videoPath) : QString();
}

QString HomeScreenState::videoDetails() const
{
    // A zero duration still counts as known: a file whose probe failed shows 0m00s beside its
    // fingerprint.
    if (!_videoDuration)
        return {};
    return u"Durée: " % _fmt(*_videoDuration) % u" · Hash: " % _videoHash.value_or(QString());
}

bool HomeScreenState::videoUnreadable() const
{
    // A zero duration is what a failed probe leaves. While a file is measured the selector is
    // Computing, so the missing values raise no warning yet.
    return videoSelector() == VideoSelector::Chosen &&
           (!_videoHash || !_videoDuration || *_videoDuration == microseconds::zero());
}

VideoCardLook HomeScreenState::videoCard() const
{
    return HomeRules::videoCardLook(_videoPath.has_value(), videoUnreadable());
}

void HomeScreenState::createRoom()
{
    startDetached(_createRoom(), QStringLiteral("createRoom"));
}

void HomeScreenState::joinRoom()
{
    startDetached(_joinRoom(), QStringLiteral("joinRoom"));
}

void HomeScreenState::pickVideo()
{
    startDetached(_pickVideo(), QStringLiteral("pickVideo"));
}

void HomeScreenState::runSelectedAction()
{
    startDetached(selectedAction(), QStringLiteral("selectedAction"));
}

QCoro::Task<> HomeScreenState::selectedAction()
{
    // As the buttons, which ignore taps while their spinner shows.
    if (_isLoading)
        co_return;
    if (_tab == 0)
        co_await _createRoom();
    else
        co_await _joinRoom();
}

QString HomeScreenState::_fmt(microseconds duration)
{
    // From an hour on the seconds are dropped: 3725 s gives 1h02m, while 3599 s still gives
    // 59m59s. The first number is not padded, the second has two digits.
    const ClockReading clock = clockReading(duration);
    if (clock.hours >= 1)
        return QString::number(clock.hours) % u'h' % twoDigits(clock.minutes) % u'm';
    return QString::number(clock.minutes) % u'm' % twoDigits(clock.seconds) % u's';
}

QCoro::Task<UserSessionModel> HomeScreenState::_ensureSession()
{
    // Signs in only when there is no session yet, so an existing one keeps its name even if the
    // field has changed since.
    UserSessionNotifier& sessions = _container.userSessionProvider();
    if (const std::optional<UserSessionModel>& session = sessions.state())
        co_return *session;
    co_await sessions.signIn(_name.trimmed());
    if (const std::optional<UserSessionModel>& session = sessions.state())
        co_return *session;
    throw PlainException(QStringLiteral("Impossible de créer la session"));
}

QCoro::Task<> HomeScreenState::_createRoom()
{
    if (!checkForm(false))
        co_return;
    if (!_videoPath || !_videoHash) {
        showError(Failure::Video, QStringLiteral("Veuillez sélectionner une vidéo"));
        co_return;
    }
    if (!_videoDuration || *_videoDuration == microseconds::zero()) {
        showError(Failure::Video, QStringLiteral("Impossible de lire la durée de la vidéo"));
        co_return;
    }
    // Copied before the first wait: another video picked during the sign-in must not change what
    // this room is created with.
    const microseconds duration = *_videoDuration;
    const QString hash = *_videoHash;
    // Named, not a temporary: GCC 12 corrupts the heap with a temporary
    // std::function argument inside a co_await expression.
    RoomRequest create = [duration, hash](FirebaseRoomService& rooms, const UserSessionModel& session) {
        return rooms.createRoom(session.id, session.name, duration, hash);
    };
    co_await enterRoom(true, std::move(create));
}

QCoro::Task<> HomeScreenState::_joinRoom()
{
    if (!checkForm(true))
        co_return;
    if (!_videoPath || !_videoHash) {
        showError(Failure::Video, QStringLiteral("Veuillez sélectionner votre vidéo"));
        co_return;
    }
    // Set together with the fingerprint; a zero left by a failed probe is sent as it is.
    const microseconds duration = _videoDuration.value_or(microseconds::zero());
    const QString hash = *_videoHash;
    // The field keeps the text as typed and only the value sent is normalised, so " ab12cd " goes
    // out as "AB12CD".
    const QString code = _code.trimmed().toUpper();
    RoomRequest join = [duration, hash, code](FirebaseRoomService& rooms, const UserSessionModel& session) {
        return rooms.joinRoom(code, session.id, session.name, duration, hash);
    };
    co_await enterRoom(false, std::move(join));
}

QCoro::Task<> HomeScreenState::enterRoom(bool asHost, RoomRequest request)
{
    // Set before the first wait, so that selectedAction() refuses a second start from here on.
    setLoading(true);
    const QPointer<HomeScreenState> self(this);
    try {
        // A failure can arrive in two ways: as a failed Result, sorted out below, or as an
        // exception from the sign-in or the request, which ends in the catch.
        const UserSessionModel session = co_await _ensureSession();
        const Result<RoomModel> result = co_await request(_container.firebaseRoomServiceProvider(), session);
        if (!gone(self)) {
            const std::optional<RequestFailure> cause =
                result.isFailure() ? requestFailureOf(result.exception()) : std::nullopt;
            const std::optional<QString> refusal = cause ? HomeRules::refusalMessage(*cause) : std::nullopt;
            if (result.isSuccess()) {
                // The session gets the role and room id before the room's state is built and
                // shown, so the room does not start with a session that lacks them.
                _container.userSessionProvider().updateRoomInfo(asHost, result.data().id);
                openRoom(result.data());
            } else if (refusal) {
                // Whatever the room service made of it, the key, the project or
                // the server must change first.
                showError(Failure::Other, *refusal, refusalDuration);
            } else if (asHost) {
                showError(failureOf(result.exception()), exceptionText(result.exception()));
            } else {
                showError(failureOf(result.exception()), HomeRules::joinFailureMessage(result.exception()),
                          joinFailureDuration);
            }
        }
    } catch (...) {
        if (!gone(self))
            showError(Failure::Other, exceptionText(std::current_exception()));
    }
    // Reached after success, refusal and exception alike, so the spinner does not stay on.
    if (!gone(self))
        setLoading(false);
}

QCoro::Task<> HomeScreenState::_pickVideo()
{
    // One file at a time: the one being measured stays until it is done.
    if (!canPickVideo())
        co_return;
    if (!_picker) {
        AppLogger::error(QStringLiteral("pickVideo"), QStringLiteral("no video picker"));
        co_return;
    }
    const QPointer<HomeScreenState> self(this);
    const std::optional<QString> path = co_await _picker->pickVideo();
    if (gone(self) || !path)
        co_return;
    co_await chooseVideo(*path);
}

QCoro::Task<> HomeScreenState::chooseVideo(QString path)
{
    // All four fields change before the single signal, so a view never pairs the new path with the
    // old fingerprint. Until measuring ends, create and join are refused for want of one.
    _videoPath = path;
    _videoHash.reset();
    _videoDuration.reset();
    _isHashing = true;
    Q_EMIT videoChanged();
    co_await _computeHashAndDuration(std::move(path));
}

QVariantMap HomeScreenState::takeInvite(const QVariantMap& oldValue, const QVariantMap& newValue)
{
    // Three outcomes: text without an invite passes as typed, a refused invite brings the old
    // field value back, and a good one leaves its code with the cursor at the end, at 6 for a
    // six-character code.
    const std::optional<QString> text = inviteIn(newValue.value(QStringLiteral("text")).toString());
    if (!text)
        return newValue;
    const std::optional<QString> code = useInvite(*text);
    if (!code)
        return oldValue;
    return TextEditValue{*code, int(code->size()), int(code->size())}.toMap();
}

std::optional<QString> HomeScreenState::useInvite(const QString& text)
{
    const auto taken = _container.serverChoiceProvider().useInvite(text);
    // The provider answers with either the reason of a refusal or the invite taken. The empty
    // result tells the caller to stop, as the message is already shown.
    if (const auto* reason = std::get_if<QString>(&taken)) {
        showError(Failure::Other, *reason, std::chrono::seconds(5));
        return std::nullopt;
    }
    return QString::fromStdString(std::get<invite::Invite>(taken).code);
}

void HomeScreenState::openInvite(const QString& invite)
{
    // The request has a code but no action, so submit() fills in the join tab without pressing its
    // button. submit() takes it by value, so the detached task keeps its own copy after this call
    // returns.
    if (const std::optional<QString> code = useInvite(invite))
        startDetached(submit({.code = *code}), QStringLiteral("openInvite"));
}

QCoro::Task<> HomeScreenState::submit(RoomEntryRequest request)
{
    const QPointer<HomeScreenState> self(this);
    if (!request.name.isEmpty())
        setName(request.name);
    // A code without an action (an invite opened alone) shows the join tab.
    const bool joinTab = request.action == RoomEntryRequest::Action::Join ||
                         (request.action == RoomEntryRequest::Action::None && !request.code.isEmpty());
    // With the code "ab12cd" and no action, the join tab opens showing "AB12CD". With neither, the
    // tab stays as it is; with Create, a code is ignored.
    if (request.action != RoomEntryRequest::Action::None || joinTab)
        setTab(joinTab ? 1 : 0);
    // As the code field shows what is typed into it.
    if (joinTab)
        setCode(UpperCase{}.formatEditUpdate({}, {.text = request.code}).text);
    if (request.videoPath) {
        // A failed probe still leaves a fingerprint and the request goes on: a join then runs, a
        // create stops with its own message.
        co_await chooseVideo(*request.videoPath);
        // A file that could not be read has had its message already.
        if (gone(self) || !_videoHash)
            co_return;
    }
    switch (request.action) {
    case RoomEntryRequest::Action::None:
        break;
    case RoomEntryRequest::Action::Create:
        co_await _createRoom();
        break;
    case RoomEntryRequest::Action::Join:
        co_await _joinRoom();
        break;
    }
}

QCoro::Task<> HomeScreenState::_computeHashAndDuration(QString path)
{
    const QPointer<HomeScreenState> self(this);
    // Taken now: the screen may be gone when the waits end.
    const DurationProbe probe = _probe;
    try {
        // The fingerprint comes first, and without it the probe is not run. chooseVideo() has
        // cleared both values, so after a failure the file stays chosen but counts as unreadable.
        const Result<QString> hash = co_await _container.fileHashServiceProvider().computePartialHash(path);
        if (hash.isFailure()) {
            if (!gone(self)) {
                _isHashing = false;
                Q_EMIT videoChanged();
                showError(Failure::Video, QStringLiteral("Impossible de lire le fichier"));
            }
            co_return;
        }
        microseconds duration = microseconds::zero();
        // This inner try keeps a throwing probe away from the outer catch, where the fingerprint
        // would be lost as well.
        try {
            duration = co_await probe(path);
        } catch (...) {
            // No duration: the fingerprint is kept with a zero duration.
        }
        if (!gone(self)) {
            _isHashing = false;
            // Both values are stored before the one signal, so no view sees a fingerprint without
            // its duration.
            _videoHash = hash.data();
            _videoDuration = duration;
            Q_EMIT videoChanged();
        }
    } catch (...) {
        AppLogger::error(QStringLiteral("computeHashAndDuration"), exceptionText(std::current_exception()));
        if (!gone(self)) {
            _isHashing = false;
            Q_EMIT videoChanged();
            showError(Failure::Video, QStringLiteral("Erreur lors de la lecture vidéo"));
        }
    }
}

bool HomeScreenState::checkForm(bool withCode)
{
    // Both checks run before the result is formed, so one press can show the errors of both
    // fields. Without a code, the code field's error is neither refreshed nor counted.
    setNameError(HomeRules::nicknameError(_name));
    if (withCode)
        setCodeError(HomeRules::codeError(_code));
    return _nameError.isEmpty() && (!withCode || _codeError.isEmpty());
}

void HomeScreenState::setNameError(const QString& error)
{
    if (_nameError == error)
        return;
    _nameError = error;
    Q_EMIT nameErrorChanged();
}

void HomeScreenState::setCodeError(const QString& error)
{
    if (_codeError == error)
        return;
    _codeError = error;
    Q_EMIT codeErrorChanged();
}

void HomeScreenState::setLoading(bool loading)
{
    if (_isLoading == loading)
        return;
    _isLoading = loading;
    Q_EMIT isLoadingChanged();
}

void HomeScreenState::showError(Failure failure, const QString& message, milliseconds duration)
{
    Q_EMIT snackError(message, int(duration.count()), failure);
}

void HomeScreenState::openRoom(RoomModel room)
{
    auto* state = new RoomScreenState(_container, std::move(room), _videoPath.value_or(QString()), _makeController);
    // Set before the signal hands the state out: the engine's garbage collector frees it once no
    // QML refers to it, so keep no pointer to it here.
    QQmlEngine::setObjectOwnership(state, QQmlEngine::JavaScriptOwnership);
    Q_EMIT roomOpened(state);
}

} // namespace quorvel
