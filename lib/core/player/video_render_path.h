#pragma once

#include <QByteArrayView>

#include <optional>

namespace quorvel {

// How libmpv draws the picture of a window's video items.
enum class VideoRenderPath {
    // libmpv's shaders into a framebuffer: for a GPU.
    OpenGl,
    // libswscale into an image that the scene uploads as a texture. On a
    // software rasteriser this costs far less than running libmpv's shaders.
    Software,
};

// The path for a window whose OpenGL renderer calls itself `glRenderer`
// (GL_RENDERER), unless `forced` names one: "opengl" or "software". Any other
// forced value leaves the choice to the renderer.
VideoRenderPath chooseVideoRenderPath(QByteArrayView glRenderer, QByteArrayView forced);

// The environment variable that forces a path, for tests and for a driver
// that says it is a GPU but draws slower than libswscale.
inline constexpr const char* videoRenderPathVariable = "QUORVEL_VIDEO_RENDERER";

// The path a name stands for, and the name of a path: "opengl", "software".
std::optional<VideoRenderPath> videoRenderPathNamed(QByteArrayView name);
const char* videoRenderPathName(VideoRenderPath path);

} // namespace quorvel
