#include "core/services/video_output.h"

#include "core/services/mpv_names.h"

#include <mpv/client.h>

#include <utility>

namespace quorvel {

VideoOutput::VideoOutput(std::shared_ptr<MpvHandle> engine, bool needsRenderContext, QObject* parent)
    : QObject(parent), m_engine(std::move(engine)), m_needsRenderContext(needsRenderContext)
{
    if (!m_needsRenderContext)
        m_ready.complete();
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

void VideoOutput::release()
{
    m_engine.reset();
    m_ready.fail(std::make_exception_ptr(MpvError("player released")));
}

} // namespace quorvel
