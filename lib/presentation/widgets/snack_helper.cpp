#include "presentation/widgets/snack_helper.h"

#include "core/constants/app_theme.h"
#include "core/utils/app_logger.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

namespace quorvel {

namespace {

QQuickWindow* windowOf(QObject* context)
{
    if (auto* window = qobject_cast<QQuickWindow*>(context))
        return window;
    if (auto* item = qobject_cast<QQuickItem*>(context))
        return item->window();
    return nullptr;
}

// Where a message shows: the area that the nearest screen around the context
// names as clear of its controls ("snackArea"), else the whole window.
QQuickItem* areaFor(QObject* context, QQuickWindow* window)
{
    for (auto* item = qobject_cast<QQuickItem*>(context); item; item = item->parentItem()) {
        if (auto* area = item->property("snackArea").value<QQuickItem*>())
            return area;
    }
    return window->contentItem();
}

} // namespace

void SnackHelper::success(QObject* context, const QString& message)
{
    show(context, message, palette::green, QStringLiteral("check_circle"));
}

void SnackHelper::error(QObject* context, const QString& message, int durationMs)
{
    // A message that opens with its own cross needs no second mark beside it.
    const bool marked = message.startsWith(u"❌");
    show(context, message, palette::red, marked ? QString() : QStringLiteral("error"), durationMs);
}

void SnackHelper::info(QObject* context, const QString& message, int durationMs)
{
    show(context, message, palette::violet, QString(), durationMs);
}

void SnackHelper::show(QObject* context, const QString& message, QRgb color, const QString& icon, int durationMs)
{
    QQuickWindow* window = windowOf(context);
    QQmlEngine* engine = qmlEngine(context);
    if (!window || !engine) {
        AppLogger::warning(u"Message sans fenêtre: " % message);
        return;
    }
    if (QPointer<QQuickItem> previous = shown_.take(window)) {
        previous->setVisible(false);
        previous->deleteLater();
    }

    // Made in the engine's root context, not the caller's: the message outlives
    // a screen that closes while it shows.
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/Quorvel/presentation/widgets/Snack.qml")));
    QObject* created = component.beginCreate(engine->rootContext());
    auto* snack = qobject_cast<QQuickItem*>(created);
    if (!snack) {
        AppLogger::error(QStringLiteral("SnackHelper.show"), component.errorString());
        delete created;
        return;
    }
    // Owned by the window's root item, so closing the window takes the message
    // with it; placed before its bindings run, as they lay it out in its area.
    snack->setParent(window->contentItem());
    snack->setParentItem(areaFor(context, window));
    component.setInitialProperties(snack, {{QStringLiteral("message"), message},
                                           {QStringLiteral("accent"), QColor::fromRgba(color)},
                                           {QStringLiteral("icon"), icon}});
    component.completeCreate();
    shown_.insert(window, snack);
    QTimer::singleShot(durationMs, snack, [snack] { snack->deleteLater(); });
}

} // namespace quorvel
