/*
 * Turns the player's track list into menu rows for one kind of track, with French labels.
 * setTracks builds new entries from each report and compares them with those held, so that views
 * hear of nothing, of a changed choice, or of a new list. data and trackIdAt read the held
 * entries, so a row number may mean another track after a reset.
 */
#include "presentation/video/track_list_model.h"

#include <QLocale>

#include <algorithm>
#include <utility>

namespace quorvel {

namespace {

// The languages a film's tracks are most often in, named in French; Qt names
// languages in English or in their own tongue only.
QString frenchName(QLocale::Language language)
{
    switch (language) {
    case QLocale::French:
        return QStringLiteral("Français");
    case QLocale::English:
        return QStringLiteral("Anglais");
    case QLocale::Spanish:
        return QStringLiteral("Espagnol");
    case QLocale::German:
        return QStringLiteral("Allemand");
    case QLocale::Italian:
        return QStringLiteral("Italien");
    case QLocale::Portuguese:
        return QStringLiteral("Portugais");
    case QLocale::Dutch:
        return QStringLiteral("Néerlandais");
    case QLocale::Russian:
        return QStringLiteral("Russe");
    case QLocale::Polish:
        return QStringLiteral("Polonais");
    case QLocale::Arabic:
        return QStringLiteral("Arabe");
    case QLocale::Turkish:
        return QStringLiteral("Turc");
    case QLocale::Chinese:
        return QStringLiteral("Chinois");
    case QLocale::Japanese:
        return QStringLiteral("Japonais");
    case QLocale::Korean:
        return QStringLiteral("Coréen");
    default:
        // An empty name makes languageName fall back on the tag itself.
        return QString();
    }
}

} // namespace

TrackListModel::TrackListModel(MediaTrack::Kind kind, QObject* parent) : QAbstractListModel(parent), m_kind(kind)
{
    // With no tracks, a subtitle list still gets its "Aucun" row, marked as chosen, before the
    // first report; an audio list starts empty.
    setTracks({});
}

void TrackListModel::setTracks(const std::vector<MediaTrack>& tracks)
{
    std::vector<Entry> entries;
    if (m_kind == MediaTrack::Kind::subtitle) {
        const bool anyShown = std::any_of(tracks.begin(), tracks.end(), [](const MediaTrack& track) {
            return track.kind == MediaTrack::Kind::subtitle && track.selected;
        });
        // This row comes first, so subtitle tracks start at row 1: with ids 4 and 7, row 2 is
        // track 7.
        entries.push_back({std::nullopt, noSubtitlesLabel(), !anyShown});
    }
    for (const MediaTrack& track : tracks) {
        if (track.kind == m_kind)
            entries.push_back({track.id, trackLabel(track), track.selected});
    }
    if (entries == m_entries)
        return;
    // Only the choice changed: the menu keeps its items.
    if (entries.size() == m_entries.size() &&
        std::equal(entries.begin(), entries.end(), m_entries.begin(),
                   [](const Entry& a, const Entry& b) { return a.id == b.id && a.label == b.label; })) {
        m_entries = std::move(entries);
        // The entries differ though their sizes match, so there is at least one row and both
        // indexes are valid. The whole list is signalled because a new choice can alter two rows,
        // the one left and the one taken.
        Q_EMIT dataChanged(index(0), index(rowCount() - 1), {SelectedRole});
        return;
    }
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
}

std::optional<std::optional<int>> TrackListModel::trackIdAt(int row) const
{
    if (row < 0 || row >= rowCount())
        return std::nullopt;
    // The "Aucun" row gives a filled outer optional around an empty one, which callers must tell
    // apart from the empty outer one above.
    return m_entries[static_cast<size_t>(row)].id;
}

int TrackListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

QVariant TrackListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Entry& entry = m_entries[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case LabelRole:
        return entry.label;
    case SelectedRole:
        return entry.selected;
    case TrackIdRole:
        return entry.id ? QVariant(*entry.id) : QVariant();
    default:
        return {};
    }
}

QHash<int, QByteArray> TrackListModel::roleNames() const
{
    return {{LabelRole, "label"}, {SelectedRole, "selected"}, {TrackIdRole, "trackId"}};
}

QString TrackListModel::trackLabel(const MediaTrack& track)
{
    QStringList names;
    // "und" is how files say that the language is not known.
    if (!track.language.isEmpty() && track.language.compare(u"und", Qt::CaseInsensitive) != 0)
        names.append(languageName(track.language));
    // A title that only repeats the language is dropped: "eng" titled "anglais" reads "Anglais",
    // but titled "Commentaires" it reads "Anglais — Commentaires".
    if (!track.title.isEmpty() && !names.contains(track.title, Qt::CaseInsensitive))
        names.append(track.title);
    QString label = names.isEmpty() ? u"Piste " % QString::number(track.id) : names.join(u" — ");
    if (track.external)
        label += QStringLiteral(" (externe)");
    if (track.isDefault)
        label += QStringLiteral(" (par défaut)");
    return label;
}

QString TrackListModel::languageName(const QString& tag)
{
    // A language that Qt knows but frenchName does not, such as "swe", comes back as the tag, in
    // its own case.
    const QLocale::Language language = QLocale::codeToLanguage(tag.toLower());
    const QString name = frenchName(language);
    return name.isEmpty() ? tag : name;
}

} // namespace quorvel
