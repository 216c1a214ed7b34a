#pragma once

#include "core/player/mpv_render_context.h"
#include "core/utils/completion.h"
#include "core/utils/json.h"

#include <QByteArray>
#include <QObject>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

struct mpv_handle;
struct mpv_event_property;

namespace quorvel {

// A libmpv call that failed: the operation and libmpv's description of the error.
class MpvError : public std::runtime_error {
public:
    MpvError(const char* operation, int status);
    explicit MpvError(const std::string& message) : std::runtime_error(message) {}
};

// libmpv refuses to start unless numbers are formatted the C way, and Qt's
// application object sets the locale from the environment: every program
// that plays calls this once that object exists, before its first player.
void prepareMpvLocale();

// libmpv reports times as seconds in a double; the application holds them to
// the microsecond.
inline std::chrono::microseconds mpvTime(double seconds)
{
    return std::chrono::microseconds(std::llround(seconds * 1e6));
}

// Options set on an engine before it starts, in order: name and value.
using MpvOptions = std::vector<std::pair<const char*, const char*>>;

// Owns one libmpv engine: created and initialised with the given options by the
// constructor (which throws MpvError when libmpv refuses), terminated by the
// destructor. This is the one place that creates mpv handles.
//
// It is shared (std::shared_ptr) between the player and, when the picture is
// shown, the video item's renderer: the renderer frees its render context on the
// render thread before it lets go, so that the engine, terminated by the last
// holder on whatever thread that is, never outlives a render context.
class MpvHandle {
public:
    explicit MpvHandle(const MpvOptions& options);
    ~MpvHandle();
    MpvHandle(const MpvHandle&) = delete;
    MpvHandle& operator=(const MpvHandle&) = delete;

    mpv_handle* get() const noexcept { return m_handle; }
    // What the video items showing this engine share.
    MpvRenderHub& renderHub() noexcept { return m_renderHub; }

private:
    mpv_handle* m_handle = nullptr;
    MpvRenderHub m_renderHub;
};

// What a player puts out. The room shows the picture and plays the sound;
// tests, benchmarks and the duration probe run with neither.
struct PlayerOutputs {
    // The picture goes through libmpv's render API (vo=libmpv): the on-screen
    // item must attach a render context before a file is opened.
    bool picture = true;
    bool sound = true;

    static constexpr PlayerOutputs headless() { return {false, false}; }
};

// A libmpv player driven from the Qt thread. mpv's wakeup callback only posts a
// call to this object, which then drains the engine's events on the Qt thread:
// observed properties reach their callbacks there, and command replies settle
// the awaited completions; a loaded file is signalled. Starts paused.
class MpvPlayer : public QObject {
    Q_OBJECT

public:
    explicit MpvPlayer(PlayerOutputs outputs, QObject* parent = nullptr);
    // Stops event delivery at once; commands still awaited fail with MpvError.
    // A renderer still holding the engine keeps it alive, but stopped.
    ~MpvPlayer() override;

    // The engine, for the video item that attaches a render context to it.
    const std::shared_ptr<MpvHandle>& engine() const noexcept { return m_engine; }

    // Sends a command; the completion settles once the engine has taken it
    // (fails with MpvError when the engine refuses it). Throws MpvError when it
    // cannot even be sent. Variadic rather than a braced list because GCC 12
    // rejects std::initializer_list temporaries inside coroutines.
    template <class... Arguments>
    [[nodiscard]] Completion command(const Arguments&... arguments)
    {
        return sendCommand({QByteArray(arguments)...});
    }

    // Calls `onChange` on the Qt thread with the property's current value and
    // with each later value. Moments when the property has no value (no file
    // loaded) are not reported.
    void observeFlag(const char* property, std::function<void(bool)> onChange);
    void observeDouble(const char* property, std::function<void(double)> onChange);
    // A structured property (a list of maps, such as the track list), as JSON:
    // maps become objects, lists arrays.
    void observeNode(const char* property, std::function<void(const Json&)> onChange);

    // The property's value now, or none when it has none.
    std::optional<double> doubleProperty(const char* property) const;

Q_SIGNALS:
    // The file that loadfile opened is loaded: its duration can be read.
    void fileLoaded();

private:
    using Observer = std::function<void(const mpv_event_property&)>;
    struct PendingReply {
        QByteArray command; // its name, for the error
        Completion completion;
    };

    static void onWakeup(void* player);
    Completion sendCommand(const std::vector<QByteArray>& arguments);
    void observe(const char* property, int format, Observer observer);
    void drainEvents();
    void settleReply(std::uint64_t id, int status);

    std::shared_ptr<MpvHandle> m_engine;
    std::vector<Observer> m_observers; // observation id - 1
    std::map<std::uint64_t, PendingReply> m_pendingReplies;
    std::uint64_t m_lastReplyId = 0;
};

} // namespace quorvel
