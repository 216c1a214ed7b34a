#pragma once

#include "presentation/providers/provider_container.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace quorvel {

// What the room screen shows of the live room record and of the session: the
// participants as the strip reads them, their count for the app bar, and the
// local user's id for the chat. The headless face follows the roster here too.
class RoomLiveData : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorvel::ProviderContainer* container READ container WRITE setContainer NOTIFY containerChanged)
    Q_PROPERTY(QString roomId READ roomId WRITE setRoomId NOTIFY roomIdChanged)
    // True until the room's first record (or its absence) has arrived.
    Q_PROPERTY(bool loading READ loading NOTIFY roomChanged)
    // A room record is there: false while loading, when it is absent or unreadable.
    Q_PROPERTY(bool hasRoom READ hasRoom NOTIFY roomChanged)
    Q_PROPERTY(QVariantList participants READ participants NOTIFY roomChanged)
    Q_PROPERTY(QString hostId READ hostId NOTIFY roomChanged)
    // 0 whenever there is no room record to count.
    Q_PROPERTY(int participantCount READ participantCount NOTIFY roomChanged)
    // Empty without a session.
    Q_PROPERTY(QString userId READ userId NOTIFY userIdChanged)

public:
    explicit RoomLiveData(QObject* parent = nullptr);

    ProviderContainer* container() const { return m_container; }
    void setContainer(ProviderContainer* container);
    QString roomId() const { return m_roomId; }
    void setRoomId(const QString& roomId);

    bool loading() const;
    bool hasRoom() const;
    QVariantList participants() const;
    QString hostId() const;
    int participantCount() const;
    QString userId() const;
    // The participants' names in list order; empty without a room record.
    QStringList participantNames() const;
    // The names of the members with these ids, in the same order; an id the
    // record does not hold stands for itself.
    QStringList namesOf(const QStringList& ids) const;

Q_SIGNALS:
    void containerChanged();
    void roomIdChanged();
    void roomChanged();
    void userIdChanged();

private:
    void follow();
    const RoomModel* room() const;

    QPointer<ProviderContainer> m_container;
    QString m_roomId;
    QPointer<RoomStream> m_stream;
};

} // namespace quorvel
