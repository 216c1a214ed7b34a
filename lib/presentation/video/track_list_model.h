#pragma once

#include "core/player/media_track.h"

#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace quorvel {

// The tracks of one kind as the tracks menu lists them, in the player's
// order, each with its label and whether it is the chosen one. The subtitle
// list starts with "Aucun", chosen when no subtitles are shown.
class TrackListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the sound and tracks controls")

public:
    enum Role { LabelRole = Qt::UserRole + 1, SelectedRole, TrackIdRole };

    TrackListModel(MediaTrack::Kind kind, QObject* parent = nullptr);

    // The player's tracks, of every kind: this list keeps those of its own.
    void setTracks(const std::vector<MediaTrack>& tracks);

    // The track at `row`; none for the "Aucun" entry; a row outside the list
    // is not a choice at all (nothing).
    std::optional<std::optional<int>> trackIdAt(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // How a track reads in the menu: its language and title ("Piste {id}"
    // when it has neither), then "(externe)" and "(par défaut)" as they apply.
    static QString trackLabel(const MediaTrack& track);
    // The language of a tag ("fra", "fre", "fr") in French; an unknown tag as written.
    static QString languageName(const QString& tag);
    static QString noSubtitlesLabel() { return QStringLiteral("Aucun"); }

private:
    struct Entry {
        std::optional<int> id;
        QString label;
        bool selected = false;

        bool operator==(const Entry&) const = default;
    };

    const MediaTrack::Kind m_kind;
    std::vector<Entry> m_entries;
};

} // namespace quorvel
