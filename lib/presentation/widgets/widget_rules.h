#pragma once

#include "data/models/participant_model.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace quorvel {

// What the sync badge shows, chosen by the first rule that holds.
struct SyncBadge {
    Q_GADGET
    QML_VALUE_TYPE(syncBadge)
    Q_PROPERTY(Kind kind MEMBER kind CONSTANT)
    Q_PROPERTY(QColor color MEMBER color CONSTANT)
    Q_PROPERTY(QString text MEMBER text CONSTANT)
    Q_PROPERTY(QString icon MEMBER icon CONSTANT)

public:
    enum class Kind { offline, host, syncing, drift, synced };
    Q_ENUM(Kind)

    Kind kind = Kind::synced;
    QColor color;
    QString text;
    QString icon; // base name of a bundled icon
};

// One avatar of the participants strip. The host is recognised by the room's
// hostId alone, not by the participant's own flag.
struct ParticipantAvatar {
    Q_GADGET
    QML_VALUE_TYPE(participantAvatar)
    Q_PROPERTY(QString initial MEMBER initial CONSTANT)
    Q_PROPERTY(QColor color MEMBER color CONSTANT)
    Q_PROPERTY(bool hostMark MEMBER hostMark CONSTANT)
    // Stopped answering: shown greyed.
    Q_PROPERTY(bool absent MEMBER absent CONSTANT)
    Q_PROPERTY(QString tooltip MEMBER tooltip CONSTANT)

public:
    QString initial;
    QColor color;
    bool hostMark = false;
    bool absent = false;
    QString tooltip;
};

// The rules behind the shared interface elements, in one place QML binds to.
class WidgetRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // "{n} participant", with an "s" from two on.
    Q_INVOKABLE static QString participantCount(int count);
    // The avatar of the participant `id` named `name`, in a room whose host
    // is `hostId` and whose members `absentIds` have stopped answering.
    Q_INVOKABLE static quorvel::ParticipantAvatar avatar(const QString& id, const QString& name, const QString& hostId,
                                                         const QStringList& absentIds);
    // The first character (one code point) of the name, upper-cased, or "?".
    static QString initial(const QString& name);
    // The same id always gets the same colour of the six-colour palette.
    static QColor participantColor(const QString& id);
    // The name, marked for the host and for a participant who has stopped answering.
    static QString avatarTooltip(const QString& name, bool isHost, bool isAbsent = false);
    // `offline`: the database has stopped answering, so nothing is in step.
    Q_INVOKABLE static quorvel::SyncBadge syncBadge(int driftMs, bool isSyncing, bool isHost, bool offline);
    // The text of the copy confirmation of a room code.
    Q_INVOKABLE static QString codeCopied(const QString& code);
    // The far end of the main button's gradient: the base blended 18 % toward white.
    Q_INVOKABLE static QColor gradientEnd(const QColor& base);
    // The main button's scale for its press animation's progress t in [0, 1].
    Q_INVOKABLE static qreal pressScale(qreal t);

    // The participants as QML reads them: one map per participant, in list
    // order, with the members id, name, isHost and isReady.
    static QVariantList participantEntries(const QList<ParticipantModel>& participants);
};

} // namespace quorvel
