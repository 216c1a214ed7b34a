#pragma once

#include "data/models/chat_message_model.h"
#include "presentation/providers/provider_container.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace quorvel {

// How many of the room's messages came from others while the chat was
// hidden: what the chat toggle shows. Counting starts each time `reading`
// turns false and drops to 0 once it is true again.
class ChatUnread : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorvel::ProviderContainer* container READ container WRITE setContainer NOTIFY followChanged)
    Q_PROPERTY(QString roomId READ roomId WRITE setRoomId NOTIFY followChanged)
    // Messages of this sender never count.
    Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY countChanged)
    Q_PROPERTY(bool reading READ reading WRITE setReading NOTIFY countChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit ChatUnread(QObject* parent = nullptr);

    ProviderContainer* container() const { return m_container; }
    void setContainer(ProviderContainer* container);
    QString roomId() const { return m_roomId; }
    void setRoomId(const QString& roomId);
    QString userId() const { return m_userId; }
    void setUserId(const QString& userId);
    bool reading() const { return m_reading; }
    void setReading(bool reading);

    int count() const;

    // The messages sent after `seenUpTo` by anyone but `userId`.
    static int countAfter(const QList<ChatMessageModel>& messages, Instant seenUpTo, const QString& userId);

Q_SIGNALS:
    void followChanged();
    void countChanged();

private:
    void follow();
    const QList<ChatMessageModel>* messages() const;

    QPointer<ProviderContainer> m_container;
    QString m_roomId;
    QString m_userId;
    bool m_reading = true;
    // The newest message there when reading stopped.
    Instant m_seenUpTo{};
    QPointer<ChatMessagesStream> m_stream;
};

} // namespace quorvel
