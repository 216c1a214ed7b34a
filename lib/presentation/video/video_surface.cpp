#include "presentation/video/video_surface.h"

#include "core/player/mpv_render_context.h"

#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGTexture>

#include <cstdlib>
#include <cstring>
#include <new>

namespace quorvel {

namespace {

QOpenGLFunctions& gl()
{
    return *QOpenGLContext::currentContext()->functions();
}

std::unique_ptr<QSGTexture> wrapTexture(unsigned texture, QQuickWindow& window, QSize size)
{
    // No flags: opaque.
    return std::unique_ptr<QSGTexture>(QNativeInterface::QSGOpenGLTexture::fromNative(texture, &window, size, {}));
}

// The OpenGL path: libmpv's shaders draw into a framebuffer whose texture the
// scene shows.
class FramebufferSurface final : public VideoSurface {
public:
    explicit FramebufferSurface(QQuickWindow& window) : m_window(window) { resize({1, 1}); }

    void resize(QSize size) override
    {
        if (m_framebuffer && m_framebuffer->size() == size)
            return;
        m_framebuffer = std::make_unique<QOpenGLFramebufferObject>(size);
        m_texture = wrapTexture(m_framebuffer->texture(), m_window, size);
    }

    void draw(MpvRenderContext* context) override
    {
        if (context) {
            context->render(m_framebuffer->handle(), m_framebuffer->size());
            return;
        }
        m_framebuffer->bind();
        gl().glClearColor(0, 0, 0, 1);
        gl().glClear(GL_COLOR_BUFFER_BIT);
        m_framebuffer->release();
    }

    QSGTexture* texture() const override { return m_texture.get(); }

private:
    QQuickWindow& m_window;
    std::unique_ptr<QOpenGLFramebufferObject> m_framebuffer;
    // Declared after the framebuffer, so it goes before the texture it wraps.
    std::unique_ptr<QSGTexture> m_texture;
};

// The software path: libswscale converts and scales each frame into an image
// of the item's size in device pixels, which is copied into a texture the
// scene draws one to one. Image and texture are made again only on a resize.
class ImageSurface final : public VideoSurface {
public:
    explicit ImageSurface(QQuickWindow& window) : m_window(window)
    {
        gl().glGenTextures(1, &m_textureId);
        resize({1, 1});
    }

    ~ImageSurface() override
    {
        m_texture.reset();
        gl().glDeleteTextures(1, &m_textureId);
    }

    void resize(QSize size) override
    {
        if (m_size == size)
            return;
        m_size = size;
        // libswscale's SIMD paths want rows and image on 64-byte boundaries.
        constexpr std::size_t alignment = 64;
        m_stride = (std::size_t(size.width()) * bytesPerPixel + alignment - 1) / alignment * alignment;
        m_pixels.reset(static_cast<std::byte*>(std::aligned_alloc(alignment, m_stride * std::size_t(size.height()))));
        if (!m_pixels)
            throw std::bad_alloc();

        QOpenGLFunctions& f = gl();
        f.glBindTexture(GL_TEXTURE_2D, m_textureId);
        f.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.width(), size.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // Complete without mipmaps, whatever sampler the scene sets later.
        f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        f.glBindTexture(GL_TEXTURE_2D, 0);
        m_texture = wrapTexture(m_textureId, m_window, size);
    }

    void draw(MpvRenderContext* context) override
    {
        if (context)
            context->render(VideoImageView{m_pixels.get(), m_stride, m_size});
        else
            fillBlack();
        QOpenGLFunctions& f = gl();
        f.glBindTexture(GL_TEXTURE_2D, m_textureId);
        f.glPixelStorei(GL_UNPACK_ROW_LENGTH, int(m_stride / bytesPerPixel));
        f.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        f.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, m_size.width(), m_size.height(), GL_RGBA, GL_UNSIGNED_BYTE,
                          m_pixels.get());
        f.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        f.glBindTexture(GL_TEXTURE_2D, 0);
    }

    QSGTexture* texture() const override { return m_texture.get(); }

private:
    static constexpr std::size_t bytesPerPixel = 4;

    struct Free {
        void operator()(std::byte* pixels) const { std::free(pixels); }
    };

    void fillBlack()
    {
        // Red, green and blue zero; the unused byte is left opaque.
        constexpr std::byte black[bytesPerPixel] = {std::byte{0}, std::byte{0}, std::byte{0}, std::byte{255}};
        for (int y = 0; y < m_size.height(); ++y) {
            std::byte* row = m_pixels.get() + m_stride * std::size_t(y);
            for (int x = 0; x < m_size.width(); ++x)
                std::memcpy(row + bytesPerPixel * std::size_t(x), black, bytesPerPixel);
        }
    }

    QQuickWindow& m_window;
    QSize m_size;
    std::size_t m_stride = 0;
    std::unique_ptr<std::byte, Free> m_pixels;
    unsigned m_textureId = 0;
    std::unique_ptr<QSGTexture> m_texture;
};

} // namespace

std::unique_ptr<VideoSurface> VideoSurface::make(VideoRenderPath path, QQuickWindow& window)
{
    if (path == VideoRenderPath::Software)
        return std::make_unique<ImageSurface>(window);
    return std::make_unique<FramebufferSurface>(window);
}

} // namespace quorvel
