/*
 * Builds the texts and colours that describe how closely members' players follow the room. For one
 * member, status combines the state word, offset, colour and details. For the whole room, offsets
 * go into OffsetHistory, whose 95th percentile is then handed to health. Both paths take their
 * colour from offsetColor, so they share the same thresholds.
 */
#include "presentation/widgets/member_status.h"

#include "core/constants/app_theme.h"
#include "data/services/sync/drift_limits.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace quorvel::member_status {

using namespace std::chrono;

QString stateWord(MemberPlayerState state)
{
    switch (state) {
    case MemberPlayerState::loading:
        return QStringLiteral("chargement");
    case MemberPlayerState::ready:
        return QStringLiteral("prêt");
    case MemberPlayerState::buffering:
        return QStringLiteral("mise en mémoire");
    case MemberPlayerState::playing:
        return QStringLiteral("lecture");
    case MemberPlayerState::paused:
        return QStringLiteral("pause");
    }
    // Reached only by a value outside the cases above, which shows as no word.
    return {};
}

QString offsetText(std::int64_t offsetMs, bool isHost)
{
    if (isHost || std::llabs(offsetMs) <= shownBeyondMs)
        return {};
    // The sign is put on by hand, since the digits come from the absolute value: -240 gives "−240
    // ms".
    return (offsetMs < 0 ? u"−" : u"+") % QString::number(std::llabs(offsetMs)) % u" ms";
}

QColor offsetColor(std::int64_t offsetMs)
{
    const std::int64_t size = std::llabs(offsetMs);
    if (size <= shownBeyondMs)
        return QColor::fromRgba(palette::green);
    if (size <= driftLimits::badgeWarnsBeyond.count())
        return QColor::fromRgba(palette::amber);
    return QColor::fromRgba(palette::red);
}

QString detail(std::optional<milliseconds> lastSeenAgo, std::optional<std::int64_t> roundTripMs)
{
    QStringList lines;
    // The cast drops the fraction, so 3900 ms reads as 3 s.
    if (lastSeenAgo)
        lines.append(u"Vu il y a " % QString::number(duration_cast<seconds>(*lastSeenAgo).count()) % u" s");
    if (roundTripMs)
        lines.append(u"Aller-retour " % QString::number(*roundTripMs) % u" ms");
    return lines.join(u'\n');
}

MemberStatus status(const std::optional<MemberPlayback>& playback, bool isHost, std::optional<milliseconds> lastSeenAgo)
{
    // Playback without a state counts as untold: word and offset text stay empty and the colour is
    // that of offset 0, green. The round trip is still shown if known.
    const bool told = playback && playback->state;
    const std::int64_t offset = told ? playback->offsetMs : 0;
    return {.word = told ? stateWord(*playback->state) : QString(),
            .offsetText = told ? offsetText(offset, isHost) : QString(),
            .offsetColor = offsetColor(offset),
            .detail = detail(lastSeenAgo, playback ? playback->roundTripMs : std::nullopt)};
}

// Samples must arrive in time order, because p95 discards old ones from the front only. The sign
// is dropped, so running ahead and lagging count alike.
void OffsetHistory::add(steady_clock::time_point at, std::int64_t offsetMs)
{
    m_samples.emplace_back(at, std::llabs(offsetMs));
}

std::optional<std::int64_t> OffsetHistory::p95(steady_clock::time_point now)
{
    // Old samples are removed for good, so `now` should not go backwards between calls. One
    // exactly 60 s old still counts.
    while (!m_samples.empty() && now - m_samples.front().first > window)
        m_samples.pop_front();
    if (m_samples.empty())
        return std::nullopt;
    std::vector<std::int64_t> sizes;
    sizes.reserve(m_samples.size());
    for (const auto& [at, size] : m_samples)
        sizes.push_back(size);
    // The nearest rank: the smallest sample with at least 95 % at or below it.
    const auto rank = std::size_t(std::ceil(0.95 * double(sizes.size()))) - 1;
    // Partly reorders the copy, which puts the wanted value at its rank without a full sort;
    // m_samples must stay in time order.
    std::nth_element(sizes.begin(), sizes.begin() + std::ptrdiff_t(rank), sizes.end());
    return sizes[rank];
}

SyncHealth health(std::optional<std::int64_t> p95Ms)
{
    if (!p95Ms)
        return {};
    return {.text = u"p95 " % QString::number(*p95Ms) % u" ms",
            .color = offsetColor(*p95Ms),
            .tooltip = QStringLiteral("Écart des invités à la salle sur la dernière minute (95 %)")};
}

} // namespace quorvel::member_status

namespace quorvel {

// Without details no line break is added, so the tooltip has no blank last line.
QString MemberStatusRules::tooltip(const QString& avatarTooltip, const QString& detail)
{
    return detail.isEmpty() ? avatarTooltip : avatarTooltip % u'\n' % detail;
}

} // namespace quorvel
