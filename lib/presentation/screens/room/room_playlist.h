#pragma once

#include "data/models/playlist_model.h"
#include "data/services/playlist_matcher.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace quorvel {

class ProviderContainer;
class RoomScreenState;

// The room's shared playlist as this member sees it: its entries matched to
// local files, the move to the next one (by the button, or by itself after a
// countdown at the end of a video), and the local player following the
// entry the room is on.
class RoomPlaylist : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the room screen")
    // Each {index, title, current, matched, addedBy}, in order.
    Q_PROPERTY(QVariantList entries READ entries NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(bool hasNext READ hasNext NOTIFY changed)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY changed)
    // While the room's entry has no file here, what the member is told;
    // empty otherwise.
    Q_PROPERTY(QString missingText READ missingText NOTIFY changed)
    Q_PROPERTY(bool searching READ searching NOTIFY searchChanged)
    Q_PROPERTY(double searchProgress READ searchProgress NOTIFY searchChanged)
    // "Dossiers de la série": where entries are looked for besides the
    // folder of the room's video; kept in the user's settings.
    Q_PROPERTY(QStringList folders READ folders NOTIFY foldersChanged)
    // Seconds left before the room moves on by itself; -1 when not counting.
    Q_PROPERTY(int countdown READ countdown NOTIFY countdownChanged)
    Q_PROPERTY(QString countdownText READ countdownText NOTIFY countdownChanged)
    // The folder of the video the player has open, where the dialogs start.
    Q_PROPERTY(QUrl videoFolder READ videoFolder NOTIFY changed)
    // A video being added (fingerprint and duration being read).
    Q_PROPERTY(bool adding READ adding NOTIFY addingChanged)

public:
    RoomPlaylist(ProviderContainer& container, RoomScreenState& room, QObject* parent = nullptr);

    // Follows the room's playlist from now on.
    void start();
    // The screen is going: nothing more is opened or counted.
    void stop();
    // Folders looked in for this run only, besides the saved ones.
    void setRunFolders(const QStringList& folders);

    const std::optional<PlaylistModel>& model() const { return m_playlist; }
    // Whether the entry has a file here.
    bool isMatched(const PlaylistEntryModel& entry) const;

    QVariantList entries() const;
    int count() const { return m_playlist ? int(m_playlist->entries.size()) : 0; }
    bool hasNext() const { return m_playlist && m_playlist->nextEntry(); }
    bool canAdd() const;
    QString missingText() const { return m_missingText; }
    bool searching() const { return m_matcher.busy(); }
    double searchProgress() const { return m_matcher.progress(); }
    QStringList folders() const { return m_savedFolders; }
    int countdown() const { return m_countdown; }
    QString countdownText() const;
    bool adding() const { return m_adding > 0; }
    QUrl videoFolder() const;

    // Adds the file (a path or a file URL) at the end of the playlist.
    Q_INVOKABLE void addVideo(const QString& file);
    // "Épisode suivant": moves the whole room to the next entry.
    Q_INVOKABLE void next();
    // The countdown's "Annuler": nobody's player moves on at this end.
    Q_INVOKABLE void cancelCountdown();
    Q_INVOKABLE void addFolder(const QString& folder);
    Q_INVOKABLE void removeFolder(const QString& folder);
    // The member's own pick for the missing entry, checked by fingerprint.
    Q_INVOKABLE void pickMissing(const QString& file);

Q_SIGNALS:
    void changed();
    void searchChanged();
    void foldersChanged();
    void countdownChanged();
    void addingChanged();
    // An entry was added by this member.
    void added(int index, const QString& title);
    // The player has opened the file of the entry the room moved to.
    void opened(const QString& title);
    // What the member asked for could not be done; the view shows why.
    void problem(const QString& message);

private:
    QCoro::Task<> _add(QString path);
    QCoro::Task<> _next();
    QCoro::Task<> _pick(QString path);
    QCoro::Task<> _open(PlaylistEntryModel entry, QString path);
    // Plays for the room once the move is in place here.
    void _playForTheRoom();
    QCoro::Task<> _playWhenApplied();
    void _onPlaylist();
    // Opens the room's entry once its file is known, or tells it is missing.
    void _followCurrent();
    void _onPlayerMoved();
    void _updateFolders();
    void _setMissing(const QString& text);
    void _setCountdown(int seconds);
    void _tick();

    ProviderContainer& m_container;
    RoomScreenState& m_room;
    bool m_started = false;
    std::optional<PlaylistModel> m_playlist;
    PlaylistMatcher m_matcher;
    QStringList m_savedFolders;
    QStringList m_runFolders;
    // Files the member picked by hand, by fingerprint.
    QHash<QString, QString> m_picked;
    // The fingerprint of the file the player has open.
    QString m_openHash;
    // The fingerprint being opened, while it is.
    std::optional<QString> m_opening;
    // This member is moving the room to an entry: once the pause at its
    // start is published and its file is open here (or known missing), the
    // room is told to play, as a person's play would.
    struct Move {
        int index = 0;
        bool paused = false;
    };
    std::optional<Move> m_move;
    QString m_missingText;
    int m_adding = 0;
    int m_countdown = -1;
    // The entry whose end has counted down already.
    std::optional<int> m_countedFor;
    QTimer m_tick;
};

} // namespace quorvel
