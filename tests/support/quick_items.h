#pragma once

#include <QList>
#include <QQuickItem>
#include <QString>
#include <QTest>
#include <QWindow>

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

inline QQuickItem* itemNamed(QQuickItem* root, const QString& name)
{
    const auto found = itemsNamed(root, name);
    return found.isEmpty() ? nullptr : found.first();
}

// Types the text into the focused item, one key press per character.
inline void typeText(QWindow* window, const QString& text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, QString(c), Qt::NoModifier);
}
