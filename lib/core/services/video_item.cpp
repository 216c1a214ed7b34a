#include "core/services/video_item.h"

#include "core/services/mpv_render_context.h"
#include "core/utils/app_logger.h"

#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>

#include <utility>

namespace quorvel {

namespace {

// Lives on the render thread. Its share of the engine and of the render
// context keep both alive until it is destroyed there, with the GL context
// current: the render context is freed first, and the engine ends after it
// if nothing else holds it.
class VideoItemRenderer final : public QQuickFramebufferObject::Renderer {
public:
    // Runs while the Qt thread waits, so the item and its output can be read.
    void synchronize(QQuickFramebufferObject* item) override
    {
        const auto& video = static_cast<const VideoItem&>(*item);
        if (video.engine() == m_engine)
            return;
        m_context.reset();
        m_engine = video.engine();
        m_output = video.output();
        // The new engine's context is attached where the framebuffer is made.
        invalidateFramebufferObject();
    }

    // Runs on the render thread with the GL context current, while the Qt
    // thread waits: the one moment the render context can be made and the
    // output told so.
    QOpenGLFramebufferObject* createFramebufferObject(const QSize& size) override
    {
        attachContext();
        return new QOpenGLFramebufferObject(size);
    }

    void render() override
    {
        QOpenGLFramebufferObject& target = *framebufferObject();
        if (m_context) {
            m_context->render(target.handle(), target.size());
            return;
        }
        QOpenGLFunctions& gl = *QOpenGLContext::currentContext()->functions();
        gl.glClearColor(0, 0, 0, 1);
        gl.glClear(GL_COLOR_BUFFER_BIT);
    }

private:
    void attachContext()
    {
        if (m_context || !m_engine)
            return;
        MpvRenderHub::Share share;
        try {
            share = MpvRenderHub::acquireContext(m_engine);
        } catch (const MpvError& e) {
            AppLogger::error(QStringLiteral("libmpv"), QString::fromUtf8(e.what()));
            return;
        }
        m_context = std::move(share.context);
        // Queued: the output lives on the Qt thread, which opens the file or
        // brings the picture back then.
        if (share.isNew && m_output)
            QMetaObject::invokeMethod(m_output, &VideoOutput::markRenderContextReady, Qt::QueuedConnection);
    }

    std::shared_ptr<MpvHandle> m_engine;
    QPointer<VideoOutput> m_output;
    std::shared_ptr<MpvRenderContext> m_context;
};

} // namespace

VideoItem::VideoItem(QQuickItem* parent) : QQuickFramebufferObject(parent) {}

VideoItem::~VideoItem()
{
    showEngine(nullptr);
}

void VideoItem::setOutput(VideoOutput* output)
{
    if (output == m_output)
        return;
    if (m_output)
        disconnect(m_output, nullptr, this, nullptr);
    m_output = output;
    showEngine(output ? output->engine() : nullptr);
    // A destroyed output leaves nothing to show; its engine is let go. (The
    // pointer to it is already null by then.)
    if (output) {
        connect(output, &QObject::destroyed, this, [this] {
            showEngine(nullptr);
            Q_EMIT outputChanged();
        });
    }
    Q_EMIT outputChanged();
}

void VideoItem::showEngine(std::shared_ptr<MpvHandle> engine)
{
    if (m_engine)
        m_engine->renderHub().unsubscribe(this);
    m_engine = std::move(engine);
    if (m_engine) {
        // Runs on one of mpv's threads, never after this item has unsubscribed,
        // which its destructor does first.
        m_engine->renderHub().subscribe(
            this, [this] { QMetaObject::invokeMethod(this, &QQuickItem::update, Qt::QueuedConnection); });
    }
    update();
}

QQuickFramebufferObject::Renderer* VideoItem::createRenderer() const
{
    return new VideoItemRenderer;
}

} // namespace quorvel
