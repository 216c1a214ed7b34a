#pragma once

#include "core/player/video_render_path.h"

#include <QSize>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

struct mpv_render_context;
class QOpenGLContext;

namespace quorvel {

class MpvHandle;
class MpvRenderContext;

// What the on-screen items of one engine share. libmpv allows one render
// context per engine, so the items of one window (the room's view and a
// full-screen page over it) draw through the same one; its single update
// callback must reach every item that shows the engine.
//
// Never calls into libmpv while holding its lock: libmpv runs the update
// callback under a lock of its own, which freeing the context also takes.
class MpvRenderHub {
public:
    // Calls `onNewFrame` from one of mpv's threads whenever there is something
    // new to draw, until unsubscribed. It may only post work to another thread.
    void subscribe(const void* subscriber, std::function<void()> onNewFrame);
    void unsubscribe(const void* subscriber);
    // Runs on one of mpv's threads.
    void notifyNewFrame() const;

    struct Share {
        std::shared_ptr<MpvRenderContext> context;
        bool isNew; // made by this call rather than shared with another item
    };
    // A share of the engine's render context on `path`, made when no item
    // holds one. Runs on the render thread with the window's GL context
    // current. Throws MpvError.
    static Share acquireContext(const std::shared_ptr<MpvHandle>& engine, VideoRenderPath path);

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<const void*, std::function<void()>>> m_subscribers;
    std::weak_ptr<MpvRenderContext> m_context;
};

// Pixels libmpv draws into on the software path: rows of `stride` bytes,
// four bytes a pixel in the order red, green, blue, unused.
struct VideoImageView {
    std::byte* pixels;
    std::size_t stride;
    QSize size;
};

// libmpv's render context on one engine, on either path. Made and freed on the
// render thread with the window's GL context current; it holds the engine,
// which therefore ends only after it.
class MpvRenderContext {
public:
    // Throws MpvError.
    MpvRenderContext(std::shared_ptr<MpvHandle> engine, VideoRenderPath path);
    ~MpvRenderContext();
    MpvRenderContext(const MpvRenderContext&) = delete;
    MpvRenderContext& operator=(const MpvRenderContext&) = delete;

    // Each draws the current frame scaled to fit with its proportions kept,
    // centred, black around it. The OpenGL path: into the framebuffer `fbo`
    // of `size`.
    void render(unsigned fbo, QSize size);
    // The software path.
    void render(const VideoImageView& image);

    // Whether a window drawing on `path` with `glContext` can draw through
    // this one: only the window it was made for, whose render thread alone
    // calls it.
    bool canDrawIn(VideoRenderPath path, const QOpenGLContext* glContext) const noexcept;

private:
    static void onUpdate(void* engine);

    std::shared_ptr<MpvHandle> m_engine;
    const VideoRenderPath m_path;
    QOpenGLContext* const m_glContext;
    mpv_render_context* m_context = nullptr;
};

} // namespace quorvel
