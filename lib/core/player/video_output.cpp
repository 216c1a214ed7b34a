#include "core/player/video_output.h"

#include "core/player/mpv_names.h"

#include <QTimer>

#include <mpv/client.h>

#include <utility>

namespace quorvel {

VideoOutput::VideoOutput(std::shared_ptr<MpvHandle> engine, bool needsRenderContext,
                         std::chrono::milliseconds attachLimit, QObject* parent)
    : QObject(parent), m_engine(std::move(engine))
{
    if (!needsRenderContext) {
        m_ready.complete();
        return;
    }
    // Harmless once settled: only the first outcome counts.
    QTimer::singleShot(attachLimit, this, [this, attachLimit] {
        const QString seconds = QString::number(static_cast<double>(attachLimit.count()) / 1000);
        fail(MpvError(QStringLiteral("no video output attached within %1 s: the picture cannot be shown")
                          .arg(seconds)
                          .toStdString()));
    });
}

VideoOutput::~VideoOutput()
{
    release();
}

void VideoOutput::markRenderContextReady()
{
    if (!m_ready.isSettled()) {
        m_ready.complete();
        return;
    }
    if (!m_engine)
        return;
    // A new context after every item had gone: libmpv dropped the video track
    // when the previous one was freed, and selects it again only when the
    // selection changes.
    using namespace mpv_name;
    const char* deselect[] = {set, videoTrack, no, nullptr};
    const char* select[] = {set, videoTrack, automatic, nullptr};
    mpv_command_async(m_engine->get(), 0, deselect);
    mpv_command_async(m_engine->get(), 0, select);
}

void VideoOutput::fail(const MpvError& error)
{
    m_ready.fail(std::make_exception_ptr(error));
}

void VideoOutput::release()
{
    m_engine.reset();
    m_ready.fail(std::make_exception_ptr(MpvError("player released")));
}

} // namespace quorvel
