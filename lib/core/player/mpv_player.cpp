#include "core/player/mpv_player.h"

#include "core/player/mpv_names.h"

#include <QPointer>

#include <mpv/client.h>

#include <clocale>
#include <string>

namespace quorvel {

void prepareMpvLocale()
{
    std::setlocale(LC_NUMERIC, "C");
}

MpvError::MpvError(const char* operation, int status)
    : std::runtime_error(std::string(operation) + ": " + mpv_error_string(status))
{}

MpvHandle::MpvHandle(const MpvOptions& options)
{
    std::unique_ptr<mpv_handle, decltype(&mpv_terminate_destroy)> handle(mpv_create(), &mpv_terminate_destroy);
    // mpv_create fails only without memory or under a locale that formats
    // numbers other than the C way.
    if (!handle)
        throw MpvError("mpv_create: libmpv could not create a player");
    for (const auto& [name, value] : options) {
        if (const int status = mpv_set_option_string(handle.get(), name, value); status < 0)
            throw MpvError(name, status);
    }
    if (const int status = mpv_initialize(handle.get()); status < 0)
        throw MpvError("mpv_initialize", status);
    m_handle = handle.release();
}

MpvHandle::~MpvHandle()
{
    mpv_terminate_destroy(m_handle);
}

namespace {

MpvOptions optionsFor(PlayerOutputs outputs)
{
    using namespace mpv_name;
    MpvOptions options{
        {videoOutput, outputs.picture ? outputRenderApi : outputNone},
        {hardwareDecoding, no},
        {youtubeDl, no},
        // At the end the player pauses on the last frame instead of unloading
        // the file, so the position and duration stay known.
        {keepOpen, yes},
        {pause, yes},
        // The room may play faster or slower; voices keep their pitch.
        {audioPitchCorrection, yes},
    };
    if (outputs.picture)
        options.emplace_back(gpuHardwareInterop, no); // stops probing vaapi and cuda
    if (!outputs.sound)
        options.emplace_back(audioOutput, outputNone);
    return options;
}

} // namespace

MpvPlayer::MpvPlayer(PlayerOutputs outputs, QObject* parent)
    : QObject(parent), m_engine(std::make_shared<MpvHandle>(optionsFor(outputs)))
{
    mpv_set_wakeup_callback(m_engine->get(), &MpvPlayer::onWakeup, this);
}

MpvPlayer::~MpvPlayer()
{
    // libmpv calls the wakeup callback under the lock that this takes, so none
    // is running with `this` once it returns.
    mpv_set_wakeup_callback(m_engine->get(), nullptr, nullptr);
    for (auto& [id, reply] : m_pendingReplies)
        reply.completion.fail(std::make_exception_ptr(MpvError("player released")));
    if (m_engine.use_count() > 1) {
        // A renderer holds the engine until its render context is freed on the
        // render thread; the released player must not play on meanwhile.
        const char* stop[] = {mpv_name::stop, nullptr};
        mpv_command_async(m_engine->get(), 0, stop);
    }
}

void MpvPlayer::onWakeup(void* player)
{
    // Runs on one of mpv's threads: only post.
    QMetaObject::invokeMethod(static_cast<MpvPlayer*>(player), &MpvPlayer::drainEvents, Qt::QueuedConnection);
}

Completion MpvPlayer::sendCommand(const std::vector<QByteArray>& arguments)
{
    std::vector<const char*> argv;
    for (const QByteArray& argument : arguments)
        argv.push_back(argument.constData());
    argv.push_back(nullptr);

    const std::uint64_t id = ++m_lastReplyId;
    if (const int status = mpv_command_async(m_engine->get(), id, argv.data()); status < 0)
        throw MpvError(argv.front(), status);
    return m_pendingReplies.emplace(id, PendingReply{QByteArray(argv.front()), Completion()}).first->second.completion;
}

void MpvPlayer::observeFlag(const char* property, std::function<void(bool)> onChange)
{
    observe(property, MPV_FORMAT_FLAG, [onChange = std::move(onChange)](const mpv_event_property& change) {
        if (change.format == MPV_FORMAT_FLAG)
            onChange(*static_cast<const int*>(change.data) != 0);
    });
}

void MpvPlayer::observeDouble(const char* property, std::function<void(double)> onChange)
{
    observe(property, MPV_FORMAT_DOUBLE, [onChange = std::move(onChange)](const mpv_event_property& change) {
        if (change.format == MPV_FORMAT_DOUBLE)
            onChange(*static_cast<const double*>(change.data));
    });
}

namespace {

Json jsonFromNode(const mpv_node& node)
{
    switch (node.format) {
    case MPV_FORMAT_STRING:
        return node.u.string;
    case MPV_FORMAT_FLAG:
        return node.u.flag != 0;
    case MPV_FORMAT_INT64:
        return node.u.int64;
    case MPV_FORMAT_DOUBLE:
        return node.u.double_;
    case MPV_FORMAT_NODE_ARRAY: {
        Json array = Json::array();
        for (int i = 0; i < node.u.list->num; ++i)
            array.push_back(jsonFromNode(node.u.list->values[i]));
        return array;
    }
    case MPV_FORMAT_NODE_MAP: {
        Json object = Json::object();
        for (int i = 0; i < node.u.list->num; ++i)
            object[node.u.list->keys[i]] = jsonFromNode(node.u.list->values[i]);
        return object;
    }
    default:
        return nullptr;
    }
}

} // namespace

void MpvPlayer::observeNode(const char* property, std::function<void(const Json&)> onChange)
{
    // libmpv owns the node and frees it with the event: it is copied out.
    observe(property, MPV_FORMAT_NODE, [onChange = std::move(onChange)](const mpv_event_property& change) {
        if (change.format == MPV_FORMAT_NODE)
            onChange(jsonFromNode(*static_cast<const mpv_node*>(change.data)));
    });
}

void MpvPlayer::observe(const char* property, int format, Observer observer)
{
    m_observers.push_back(std::move(observer));
    const std::uint64_t id = m_observers.size();
    if (const int status = mpv_observe_property(m_engine->get(), id, property, static_cast<mpv_format>(format));
        status < 0) {
        m_observers.pop_back();
        throw MpvError(property, status);
    }
}

std::optional<double> MpvPlayer::doubleProperty(const char* property) const
{
    double value = 0;
    if (mpv_get_property(m_engine->get(), property, MPV_FORMAT_DOUBLE, &value) < 0)
        return std::nullopt;
    return value;
}

void MpvPlayer::drainEvents()
{
    // An observer or a receiver may destroy this player (by disposing the
    // controller); then the remaining events are no longer wanted.
    const QPointer<MpvPlayer> alive(this);
    while (alive) {
        const mpv_event* event = mpv_wait_event(m_engine->get(), 0);
        switch (event->event_id) {
        case MPV_EVENT_NONE:
            return;
        case MPV_EVENT_PROPERTY_CHANGE:
            if (event->reply_userdata >= 1 && event->reply_userdata <= m_observers.size()) {
                // A copy: the observer may destroy this player and its list.
                const Observer observer = m_observers[event->reply_userdata - 1];
                observer(*static_cast<const mpv_event_property*>(event->data));
            }
            break;
        case MPV_EVENT_COMMAND_REPLY:
            settleReply(event->reply_userdata, event->error);
            break;
        case MPV_EVENT_FILE_LOADED:
            Q_EMIT fileLoaded();
            break;
        default:
            break;
        }
    }
}

void MpvPlayer::settleReply(std::uint64_t id, int status)
{
    const auto found = m_pendingReplies.find(id);
    if (found == m_pendingReplies.end())
        return;
    if (status < 0)
        found->second.completion.fail(std::make_exception_ptr(MpvError(found->second.command.constData(), status)));
    else
        found->second.completion.complete();
    m_pendingReplies.erase(found);
}

} // namespace quorvel
