#include "core/services/video_output.h"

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
    m_ready.complete();
}

void VideoOutput::release()
{
    m_engine.reset();
    m_ready.fail(std::make_exception_ptr(MpvError("player released")));
}

} // namespace quorvel
