#pragma once

#include "data/models/participant_model.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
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
    enum class Kind { host, syncing, drift, synced };
    Q_ENUM(Kind)

    Kind kind = Kind::synced;
    QColor color;
    QString text;
    QString icon; // base name of a bundled icon
};

// The rules behind the shared interface elements, in one place QML binds to.
class WidgetRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // "{n} participant", with an "s" from two on.
    Q_INVOKABLE static QString participantCount(int count);
    // The first character (one code point) of the name, upper-cased, or "?".
    Q_INVOKABLE static QString initial(const QString& name);
    // The same id always gets the same colour of the six-colour palette.
    Q_INVOKABLE static QColor participantColor(const QString& id);
    // The name, marked for the host and for a participant who has stopped answering.
    Q_INVOKABLE static QString avatarTooltip(const QString& name, bool isHost, bool isAbsent = false);
    Q_INVOKABLE static quorvel::SyncBadge syncBadge(int driftMs, bool isSyncing, bool isHost);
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
