#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QSyntaxHighlighter>
#include <QtQml/qqmlregistration.h>

namespace quorvel {

// Underlines and colours the links of a plain-text message in its text
// item's document. The text stays plain: nothing a sender writes is read as
// markup, and links are found by the chat's own rule.
class ChatLinkStyler : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // None: nothing is styled.
    Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit ChatLinkStyler(QObject* parent = nullptr);
    ~ChatLinkStyler() override;

    QQuickTextDocument* document() const { return m_document; }
    void setDocument(QQuickTextDocument* document);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);

Q_SIGNALS:
    void documentChanged();
    void colorChanged();

private:
    class Highlighter;

    QPointer<QQuickTextDocument> m_document;
    QColor m_color;
    QPointer<Highlighter> m_highlighter;
};

} // namespace quorvel
