#pragma once

#include "core/player/video_render_path.h"

#include <QSize>

#include <memory>

class QQuickWindow;
class QSGTexture;

namespace quorvel {

class MpvRenderContext;

// Where a video node has libmpv draw the picture, and the texture the scene
// shows it by: opaque, since the picture covers the whole item, so the scene
// draws it without blending and skips whatever lies under it.
//
// Lives on the render thread; made, used and destroyed there with the
// window's GL context current.
class VideoSurface {
public:
    // The surface for `path`, sized 1 x 1 until resized.
    static std::unique_ptr<VideoSurface> make(VideoRenderPath path, QQuickWindow& window);

    virtual ~VideoSurface() = default;
    VideoSurface(const VideoSurface&) = delete;
    VideoSurface& operator=(const VideoSurface&) = delete;

    // Device pixels. The texture changes with the size.
    virtual void resize(QSize size) = 0;
    // Draws the current frame through `context`, which must be on the
    // surface's path, or black without one.
    virtual void draw(MpvRenderContext* context) = 0;
    virtual QSGTexture* texture() const = 0;

protected:
    VideoSurface() = default;
};

} // namespace quorvel
