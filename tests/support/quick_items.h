#pragma once

#include <QList>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTest>

#include <functional>

// Every item under `root`, in the visual tree, with that object name.
inline QList<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name)
{
    QList<QQuickItem*> found;
    const std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
        if (item->objectName() == name)
            found.append(item);
        for (QQuickItem* child : item->childItems())
            visit(child);
    };
    visit(root);
    return found;
}

// The first item under `root` with that object name, or null.
inline QQuickItem* itemNamed(QQuickItem* root, const QString& name)
{
    const QList<QQuickItem*> found = itemsNamed(root, name);
    return found.isEmpty() ? nullptr : found.first();
}

// Types the text into the focused item, one key press per character.
inline void typeText(QWindow* window, const QString& text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// A left click in the middle of the item, as a user would make it.
inline void clickCentre(QQuickItem* item)
{
    QTest::mouseClick(item->window(), Qt::LeftButton, {},
                      item->mapToScene({item->width() / 2, item->height() / 2}).toPoint());
}

// The middle of the character at `position` of a text item (TextEdit,
// TextInput), in window coordinates.
inline QPoint characterPoint(QQuickItem* text, int position)
{
    QRectF box;
    QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, box), Q_ARG(int, position));
    // positionToRectangle gives the caret before the character: a little
    // to its right is the character itself.
    return text->mapToScene(box.center() + QPointF(3, 0)).toPoint();
}

// A left click on the character at `position` of a text item.
inline void clickCharacter(QQuickItem* text, int position)
{
    QTest::mouseClick(text->window(), Qt::LeftButton, {}, characterPoint(text, position));
}
