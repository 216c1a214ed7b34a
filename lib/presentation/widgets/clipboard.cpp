/*
 * Hands text to Qt's system clipboard, which needs a running QGuiApplication.
 */
#include "presentation/widgets/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace quorvel {

void Clipboard::setText(const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
}

} // namespace quorvel
