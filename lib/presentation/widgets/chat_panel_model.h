#pragma once

#include "data/models/chat_message_model.h"
#include "presentation/providers/provider_container.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace quorvel {

// The chat panel's state: the room's messages as the list shows them (one row
// per message, oldest first), the input's text and the sending flag. Follows
// the container's message stream for the room; sends as the current session.
class ChatPanelModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorvel::ProviderContainer* container READ container WRITE setContainer NOTIFY containerChanged)
    Q_PROPERTY(QString roomId READ roomId WRITE setRoomId NOTIFY roomIdChanged)
    // Empty without a session: then no message is the user's own.
    Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY userIdChanged)
    // True until the room's first list of messages has arrived.
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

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

    QString userId() const { return _userId; }
    void setUserId(const QString& userId);

    bool loading() const { return _loading; }

    bool sending() const { return _sending; }

    QString inputText() const { return _inputText; }
    void setInputText(const QString& text);

    int count() const { return int(_messages.size()); }
    // The rows, oldest first.
    const QList<ChatMessageModel>& messages() const { return _messages; }

    // Sends the input's trimmed text as the current session, without waiting.
    // Ignored when the text is blank, a send is under way or there is no
    // session. The field is cleared as soon as sending starts; the outcome is
    // not examined: the message shows up when the room's stream delivers it.
    Q_INVOKABLE void send();
    QCoro::Task<> _send();

Q_SIGNALS:
    void containerChanged();
    void roomIdChanged();
    void userIdChanged();
    void loadingChanged();
    void sendingChanged();
    void inputTextChanged();
    void countChanged();
    // Each list the room's stream delivers, changed or not, once shown.
    void messagesDelivered();

private:
    void follow();
    void showMessages(const QList<ChatMessageModel>& messages);
    void setLoading(bool loading);
    void setSending(bool sending);

    QPointer<ProviderContainer> _container;
    QString _roomId;
    QString _userId;
    QPointer<ChatMessagesStream> _stream;
    QList<ChatMessageModel> _messages;
    bool _loading = true;
    bool _sending = false;
    QString _inputText;
};

} // namespace quorvel
