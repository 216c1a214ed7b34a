#pragma once

#include "data/models/chat_message_model.h"
#include "data/services/chat_outbox.h"
#include "presentation/providers/provider_container.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace quorvel {

// The chat panel's state: the room's messages as the list shows them (one row
// per message, oldest first), the input's text and the sending flag. Follows
// the container's message stream for the room, with the lines of the room's
// outbox that it does not list yet; sends through the outbox as the current
// session.
class ChatPanelModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorvel::ProviderContainer* container READ container WRITE setContainer NOTIFY containerChanged)
    Q_PROPERTY(QString roomId READ roomId WRITE setRoomId NOTIFY roomIdChanged)
    // The room's outbox, which sends; without one nothing is sent.
    Q_PROPERTY(quorvel::ChatOutbox* outbox READ outbox WRITE setOutbox NOTIFY outboxChanged)
    // Empty without a session: then no message is the user's own.
    Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY userIdChanged)
    // True until the room's first list of messages has arrived.
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // "480/500" near the limit, empty below it.
    Q_PROPERTY(QString lengthCounter READ lengthCounter NOTIFY inputTextChanged)
    // "Message trop long (max 500)" after an edit was cut to the limit, until
    // the next edit or send; empty otherwise.
    Q_PROPERTY(QString lengthWarning READ lengthWarning NOTIFY lengthWarningChanged)

public:
    enum Role {
        ContentRole = Qt::UserRole + 1,
        SenderNameRole,
        IsSystemRole,
        IsOwnRole,
        StartsGroupRole,
        ShowNameRole, // the sender's name above the bubble
        NameColorRole,
        BubbleColorRole,
        TextColorRole,
        TimeRole,
        HasLinksRole,
        // "pending" while on its way, "failed" when refused, else empty.
        DeliveryRole,
        // Failed: why.
        FailureRole,
    };
    Q_ENUM(Role)

    explicit ChatPanelModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    ProviderContainer* container() const { return _container; }
    void setContainer(ProviderContainer* container);

    QString roomId() const { return _roomId; }
    void setRoomId(const QString& roomId);

    ChatOutbox* outbox() const { return _outbox; }
    void setOutbox(ChatOutbox* outbox);

    QString userId() const { return _userId; }
    void setUserId(const QString& userId);

    bool loading() const { return _loading; }

    bool sending() const { return _sending; }

    QString inputText() const { return _inputText; }
    // Kept within the longest message: an edit beyond it is cut, with the
    // warning shown and inputCut telling the field where its caret goes.
    void setInputText(const QString& text);
    QString lengthCounter() const;
    QString lengthWarning() const { return _lengthWarning; }

    // The link of a message's text at a character position, or an empty one.
    Q_INVOKABLE QUrl linkAt(const QString& content, int position) const;
    // A clicked link: https opens in the browser; an invite is handed to the
    // screen through inviteLinkActivated, which asks before leaving the room.
    Q_INVOKABLE void openLink(const QUrl& url);

    int count() const { return int(_messages.size()); }
    // The rows, oldest first.
    const QList<ChatMessageModel>& messages() const { return _messages; }

    // The outbox's line for a row's message; null for a message it does not
    // hold.
    const OutboxEntry* outboxEntry(int row) const;

    // Sends the input's trimmed text as the current session, without waiting.
    // Ignored when the text is blank, a send is under way, or there is no
    // session or outbox. The field is cleared as soon as sending starts; the
    // line shows at once, as pending until the database has it. Sending lasts
    // until its first try has come to something (sent, pending or failed).
    Q_INVOKABLE void send();
    void _send();
    // The "Réessayer" of a failed row.
    Q_INVOKABLE void retry(int row);

Q_SIGNALS:
    void containerChanged();
    void roomIdChanged();
    void outboxChanged();
    void userIdChanged();
    void loadingChanged();
    void sendingChanged();
    void inputTextChanged();
    void countChanged();
    void lengthWarningChanged();
    // The input's text was cut to the limit; the caret goes to `cursor`.
    void inputCut(int cursor);
    void inviteLinkActivated(const QString& invite);
    // Each list the room's stream delivers, changed or not, once shown.
    void messagesDelivered();

private:
    void follow();
    // The listed messages with the outbox's lines not among them.
    void showRows();
    void showMessages(const QList<ChatMessageModel>& messages);
    void setLoading(bool loading);
    void setSending(bool sending);
    void setLengthWarning(const QString& warning);

    QPointer<ProviderContainer> _container;
    QString _roomId;
    QString _userId;
    QPointer<ChatMessagesStream> _stream;
    QPointer<ChatOutbox> _outbox;
    // The line whose first try ends the sending flag.
    QString _sendingId;
    QList<ChatMessageModel> _messages;
    bool _loading = true;
    bool _sending = false;
    QString _inputText;
    QString _lengthWarning;
};

} // namespace quorvel
