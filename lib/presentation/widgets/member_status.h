#pragma once

#include "data/services/presence/member_playback.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace quorvel {

// What the participants strip shows of one member's player beside its avatar.
struct MemberStatus {
    Q_GADGET
    QML_VALUE_TYPE(memberStatus)
    // The state in a word; empty for a member that tells none.
    Q_PROPERTY(QString word MEMBER word CONSTANT)
    // The guest's offset from the room, when it is worth showing.
    Q_PROPERTY(QString offsetText MEMBER offsetText CONSTANT)
    Q_PROPERTY(QColor offsetColor MEMBER offsetColor CONSTANT)
    // Added under the avatar's own tooltip.
    Q_PROPERTY(QString detail MEMBER detail CONSTANT)

public:
    QString word;
    QString offsetText;
    QColor offsetColor;
    QString detail;

    friend bool operator==(const MemberStatus&, const MemberStatus&) = default;
};

// The room-wide badge of how well the room plays in step.
struct SyncHealth {
    Q_GADGET
    QML_VALUE_TYPE(syncHealth)
    // Empty while no guest has played in the last minute.
    Q_PROPERTY(QString text MEMBER text CONSTANT)
    Q_PROPERTY(QColor color MEMBER color CONSTANT)
    Q_PROPERTY(QString tooltip MEMBER tooltip CONSTANT)

public:
    QString text;
    QColor color;
    QString tooltip;

    friend bool operator==(const SyncHealth&, const SyncHealth&) = default;
};

namespace member_status {

// A guest's offset is shown beyond this.
inline constexpr std::int64_t shownBeyondMs = 100;

// "chargement", "prêt", "mise en mémoire", "lecture", "pause".
QString stateWord(MemberPlayerState state);
// "+240 ms" or "−240 ms" for a guest beyond shownBeyondMs; empty otherwise.
QString offsetText(std::int64_t offsetMs, bool isHost);
// Green within shownBeyondMs, amber up to the sync badge's warning, red beyond.
QColor offsetColor(std::int64_t offsetMs);
// "Vu il y a 3 s" and "Aller-retour 42 ms", one line each, for what is known.
QString detail(std::optional<std::chrono::milliseconds> lastSeenAgo, std::optional<std::int64_t> roundTripMs);

MemberStatus status(const std::optional<MemberPlayback>& playback, bool isHost,
                    std::optional<std::chrono::milliseconds> lastSeenAgo);

// The offsets of the guests that played in the last minute, one sample per
// guest and look; its 95th percentile of their sizes.
class OffsetHistory {
public:
    static constexpr std::chrono::seconds window{60};

    void add(std::chrono::steady_clock::time_point at, std::int64_t offsetMs);
    // None without a sample in the window ending at `now`; otherwise the
    // smallest size that 95 % of the samples do not exceed.
    std::optional<std::int64_t> p95(std::chrono::steady_clock::time_point now);

private:
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::int64_t>> m_samples;
};

// "p95 42 ms" in the offset's colour; empty without a p95.
SyncHealth health(std::optional<std::int64_t> p95Ms);

} // namespace member_status

// The tooltip of an avatar with its member's details, for QML.
class MemberStatusRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    Q_INVOKABLE static QString tooltip(const QString& avatarTooltip, const QString& detail);
};

} // namespace quorvel
