#include "presentation/widgets/svg_icon.h"

#include "core/utils/app_logger.h"

#include <QPainter>
#include <QSvgRenderer>

namespace quorvel {

SvgIcon::SvgIcon(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setImplicitSize(24, 24);
}

void SvgIcon::setName(const QString& name)
{
    if (name_ == name)
        return;
    name_ = name;
    update();
    Q_EMIT nameChanged();
}

void SvgIcon::setColor(const QColor& color)
{
    if (color_ == color)
        return;
    color_ = color;
    update();
    Q_EMIT colorChanged();
}

void SvgIcon::paint(QPainter* painter)
{
    if (name_.isEmpty() || width() <= 0 || height() <= 0)
        return;
    QSvgRenderer renderer(u":/icons/" % name_ % u".svg");
    if (!renderer.isValid()) {
        AppLogger::warning(u"Icône inconnue: " % name_);
        return;
    }
    // The item paints into a texture of its own, so after the shapes are drawn
    // a colour fill through their coverage recolours them, edges included.
    renderer.render(painter, boundingRect());
    painter->setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter->fillRect(boundingRect(), color_);
}

} // namespace quorvel
