/*
 * Hangs a syntax highlighter on the document, which asks chat_rules::links() for the links of each
 * text block and lays colour and underline over them. The styler keeps at most one highlighter: it
 * is replaced along with the document, and recoloured in place.
 */
#include "presentation/widgets/chat_link_styler.h"

#include "presentation/widgets/chat_rules.h"

#include <QTextCharFormat>

namespace quorvel {

class ChatLinkStyler::Highlighter : public QSyntaxHighlighter {
public:
    Highlighter(QTextDocument* document, QColor color) : QSyntaxHighlighter(document), m_color(color) {}

    void setColor(const QColor& color)
    {
        m_color = color;
        // Blocks already formatted keep the old colour until they are highlighted again.
        rehighlight();
    }

protected:
    // Links never hold white space, so never run across a line.
    void highlightBlock(const QString& text) override
    {
        QTextCharFormat format;
        format.setForeground(m_color);
        format.setFontUnderline(true);
        for (const chat_rules::Link& link : chat_rules::links(text))
            setFormat(int(link.start), int(link.length), format);
    }

private:
    QColor m_color;
};

ChatLinkStyler::ChatLinkStyler(QObject* parent) : QObject(parent) {}

// The highlighter belongs to the document, which may outlive the styler.
ChatLinkStyler::~ChatLinkStyler()
{
    // Null if the document went first and took the highlighter along; deleting null does nothing.
    delete m_highlighter;
}

void ChatLinkStyler::setDocument(QQuickTextDocument* document)
{
    if (m_document == document)
        return;
    // Its destructor also takes the link formats off the old document.
    delete m_highlighter;
    m_document = document;
    if (m_document)
        m_highlighter = new Highlighter(m_document->textDocument(), m_color);
    Q_EMIT documentChanged();
}

void ChatLinkStyler::setColor(const QColor& color)
{
    if (m_color == color)
        return;
    m_color = color;
    if (m_highlighter)
        m_highlighter->setColor(color);
    Q_EMIT colorChanged();
}

} // namespace quorvel
