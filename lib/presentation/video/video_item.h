#pragma once

#include "core/player/mpv_player.h"
#include "core/player/video_output.h"

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace quorvel {

// Shows the picture of a video output inside a Qt Quick scene: scaled to fit
// with its proportions kept, centred, black around it. Redraws whenever libmpv
// has a new frame, while it is visible. Qt Quick must render with OpenGL.
//
// Any number of items may show one output in the same window; each may go at
// any time, before or after the controller that made the output.
class VideoItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit VideoItem(QQuickItem* parent = nullptr);
    ~VideoItem() override;

    Q_PROPERTY(quorvel::VideoOutput* output READ output WRITE setOutput NOTIFY outputChanged)
    VideoOutput* output() const { return m_output; }
    void setOutput(VideoOutput* output);

    // The engine being shown, or null. Its node reads it while the Qt thread
    // waits for the scene to be synchronised.
    const std::shared_ptr<MpvHandle>& engine() const noexcept { return m_engine; }

Q_SIGNALS:
    void outputChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData* data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& data) override;

private:
    void showEngine(std::shared_ptr<MpvHandle> engine);
    void showNewFrame();

    QPointer<VideoOutput> m_output;
    std::shared_ptr<MpvHandle> m_engine;
};

} // namespace quorvel
