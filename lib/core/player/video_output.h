#pragma once

#include "core/player/mpv_player.h"
#include "core/utils/completion.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>

namespace quorvel {

// The picture of a room player, which the on-screen video item shows.
//
// The item takes a share of the engine (engine()) and attaches libmpv's render
// context to it on the render thread, then calls markRenderContextReady() on
// the Qt thread (a queued call). A player whose picture goes through the render
// API opens its file only after that: libmpv drops the video track of a file
// opened before the render context exists. It drops it again when the render
// context is freed, so the item calls it again for each new one.
//
// When the item cannot attach one (libmpv refuses it, or Qt Quick does not
// draw with OpenGL) it calls fail() instead, also queued. When no item has
// attached within the attach limit, the output fails by itself: a player shown
// nowhere would otherwise wait for ever.
class VideoOutput : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a video controller makes its output")

public:
    VideoOutput(std::shared_ptr<MpvHandle> engine, bool needsRenderContext, std::chrono::milliseconds attachLimit,
                QObject* parent = nullptr);
    ~VideoOutput() override;

    // The engine, or null once the player is released.
    const std::shared_ptr<MpvHandle>& engine() const noexcept { return m_engine; }

    Q_INVOKABLE void markRenderContextReady();
    // No render context could be attached: ready() fails with `error`, unless
    // it has settled already.
    void fail(const MpvError& error);

    // Settles once a file may be opened: at once when no render context is
    // needed. Fails with MpvError when the output is released first, when an
    // item fails to attach, or when none has attached within the attach limit.
    Completion ready() const { return m_ready; }

    // Gives up this output's share of the engine.
    void release();

private:
    std::shared_ptr<MpvHandle> m_engine;
    Completion m_ready;
};

} // namespace quorvel
