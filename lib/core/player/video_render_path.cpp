#include "core/player/video_render_path.h"

#include <QRegularExpression>
#include <QString>

namespace quorvel {

namespace {

// What the software rasterisers put in GL_RENDERER, as whole words: Mesa's
// ("llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Software Rasterizer",
// "SWR", zink over lavapipe, which reports llvmpipe), Windows' ("GDI Generic",
// "Microsoft Basic Render Driver"), Google's SwiftShader and Apple's software
// renderer.
bool isSoftwareRenderer(QByteArrayView glRenderer)
{
    static const QRegularExpression names(
        QStringLiteral(R"(\b(llvmpipe|softpipe|software|swr|gdi generic|basic render driver|swiftshader)\b)"),
        QRegularExpression::CaseInsensitiveOption);
    return names.match(QString::fromLatin1(glRenderer)).hasMatch();
}

} // namespace

VideoRenderPath chooseVideoRenderPath(QByteArrayView glRenderer, QByteArrayView forced)
{
    return videoRenderPathNamed(forced).value_or(isSoftwareRenderer(glRenderer) ? VideoRenderPath::Software
                                                                                : VideoRenderPath::OpenGl);
}

std::optional<VideoRenderPath> videoRenderPathNamed(QByteArrayView name)
{
    for (const VideoRenderPath path : {VideoRenderPath::OpenGl, VideoRenderPath::Software}) {
        if (name == videoRenderPathName(path))
            return path;
    }
    return std::nullopt;
}

const char* videoRenderPathName(VideoRenderPath path)
{
    return path == VideoRenderPath::Software ? "software" : "opengl";
}

} // namespace quorvel
