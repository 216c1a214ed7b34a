/*
 * Lets the items that show one engine draw its picture through a single libmpv render context. The
 * first caller of acquireContext makes the context and later callers on the same path and GL
 * context share it; the hub keeps only a weak reference, so the context is freed with its last
 * share. News of a frame travels the other way: libmpv calls onUpdate, which has the engine's hub
 * call the subscribers, and drawing happens later through render.
 */
#include "core/player/mpv_render_context.h"

#include "core/player/mpv_player.h"

#include <QOpenGLContext>
#include <QQuickOpenGLUtils>

#include <mpv/render_gl.h>

#include <algorithm>

namespace quorvel {

void MpvRenderHub::subscribe(const void* subscriber, std::function<void()> onNewFrame)
{
    const std::lock_guard lock(m_lock);
    m_subscribers.emplace_back(subscriber, std::move(onNewFrame));
}

void MpvRenderHub::unsubscribe(const void* subscriber)
{
    // Waits for a notification in progress, so once this returns the callback is neither running
    // nor called again.
    const std::lock_guard lock(m_lock);
    std::erase_if(m_subscribers, [subscriber](const auto& entry) { return entry.first == subscriber; });
}

void MpvRenderHub::notifyNewFrame() const
{
    // Under the lock, so that an item that has unsubscribed (before it is
    // destroyed) is never reached.
    const std::lock_guard lock(m_lock);
    // The lock is held throughout and is not recursive, so a callback must not subscribe or
    // unsubscribe from here.
    for (const auto& [subscriber, onNewFrame] : m_subscribers)
        onNewFrame();
}

MpvRenderHub::Share MpvRenderHub::acquireContext(const std::shared_ptr<MpvHandle>& engine, VideoRenderPath path)
{
    MpvRenderHub& hub = engine->renderHub();
    std::shared_ptr<MpvRenderContext> existing;
    {
        // Held only to turn the weak reference into a share. The checks and the creation below run
        // without it, since libmpv's update callback takes the same lock in notifyNewFrame.
        const std::lock_guard lock(hub.m_lock);
        existing = hub.m_context.lock();
    }
    if (existing) {
        // A context on the other path or of another GL context cannot be shared, and a second one
        // cannot be made while it lives, so the request fails.
        if (!existing->canDrawIn(path, QOpenGLContext::currentContext()))
            throw MpvError("mpv_render_context_create: the picture is already drawn in another window");
        return {std::move(existing), false};
    }
    auto made = std::make_shared<MpvRenderContext>(engine, path);
    const std::lock_guard lock(hub.m_lock);
    hub.m_context = made;
    return {std::move(made), true};
}

namespace {

void* glFunction(void* glContext, const char* name)
{
    return reinterpret_cast<void*>(static_cast<QOpenGLContext*>(glContext)->getProcAddress(name));
}

} // namespace

MpvRenderContext::MpvRenderContext(std::shared_ptr<MpvHandle> engine, VideoRenderPath path)
    : m_engine(std::move(engine)), m_path(path), m_glContext(QOpenGLContext::currentContext())
{
    if (!m_glContext)
        throw MpvError("mpv_render_context_create: no OpenGL context is current");
    // Writable arrays, because mpv_render_param takes its data as a non-const pointer.
    char openGl[] = MPV_RENDER_API_TYPE_OPENGL;
    char software[] = MPV_RENDER_API_TYPE_SW;
    mpv_opengl_init_params gl{&glFunction, m_glContext};
    mpv_render_param openGlParams[] = {{MPV_RENDER_PARAM_API_TYPE, openGl},
                                       {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
                                       {MPV_RENDER_PARAM_INVALID, nullptr}};
    mpv_render_param softwareParams[] = {{MPV_RENDER_PARAM_API_TYPE, software}, {MPV_RENDER_PARAM_INVALID, nullptr}};
    mpv_render_param* params = m_path == VideoRenderPath::OpenGl ? openGlParams : softwareParams;
    // A throw here skips the destructor, so mpv_render_context_free is never called on a context
    // that was not made.
    if (const int status = mpv_render_context_create(&m_context, m_engine->get(), params); status < 0)
        throw MpvError("mpv_render_context_create", status);
    // The engine rather than an item: it outlives this context, whichever
    // items come and go.
    mpv_render_context_set_update_callback(m_context, &MpvRenderContext::onUpdate, m_engine.get());
}

MpvRenderContext::~MpvRenderContext()
{
    // Waits for a running update callback; none starts after it.
    mpv_render_context_free(m_context);
}

bool MpvRenderContext::canDrawIn(VideoRenderPath path, const QOpenGLContext* glContext) const noexcept
{
    return path == m_path && glContext == m_glContext;
}

void MpvRenderContext::onUpdate(void* engine)
{
    static_cast<MpvHandle*>(engine)->renderHub().notifyNewFrame();
}

void MpvRenderContext::render(unsigned fbo, QSize size)
{
    // The last field is the framebuffer's internal format; 0 tells libmpv it is unknown.
    mpv_opengl_fbo target{static_cast<int>(fbo), size.width(), size.height(), 0};
    // Qt Quick shows a framebuffer object's texture the way up it was drawn.
    int flipY = 0;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_OPENGL_FBO, &target}, {MPV_RENDER_PARAM_FLIP_Y, &flipY}, {MPV_RENDER_PARAM_INVALID, nullptr}};
    // libmpv and the scene graph each assume the GL state they left behind.
    QQuickOpenGLUtils::resetOpenGLState();
    mpv_render_context_render(m_context, params);
    QQuickOpenGLUtils::resetOpenGLState();
}

void MpvRenderContext::render(const VideoImageView& image)
{
    int size[] = {image.size.width(), image.size.height()};
    char format[] = "rgb0";
    // A local copy, since the parameter takes the stride by address. At four bytes a pixel, a row
    // 1920 pixels wide needs at least 7680 bytes.
    std::size_t stride = image.stride;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, size},
                                 {MPV_RENDER_PARAM_SW_FORMAT, format},
                                 {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                 {MPV_RENDER_PARAM_SW_POINTER, image.pixels},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    mpv_render_context_render(m_context, params);
}

} // namespace quorvel
