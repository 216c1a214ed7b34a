/*
 * Declares the two D-Bus faces of the media player, one for the application and one for playback.
 * Qt finds the properties and slots through the meta-object, so their names and types are the
 * protocol's and cannot be changed freely. What the room decides is read from the shared
 * MprisService; what it does not offer is answered here with constants and empty slots. No
 * property has a NOTIFY signal: MprisService sends the changes itself.
 */
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QStringList>
#include <QVariantMap>

namespace quorvel {

class MprisService;

// org.mpris.MediaPlayer2: who the player is, and bringing its window up.
class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)

public:
    // Needs a live service, since the reference is taken by dereferencing the pointer.
    explicit MprisRootAdaptor(MprisService* service);

    // Quitting would leave the room behind the others' backs: the window's
    // own close asks first.
    bool canQuit() const { return false; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Quorvel"); }
    QString desktopEntry() const { return QStringLiteral("org.quorvel.Quorvel"); }
    // Both lists are empty in keeping with OpenUri(), which does nothing.
    QStringList supportedUriSchemes() const { return {}; }
    QStringList supportedMimeTypes() const { return {}; }

public Q_SLOTS:
    void Raise();
    // Does nothing, in agreement with canQuit().
    void Quit() {}

private:
    MprisService& m_service;
};

// org.mpris.MediaPlayer2.Player: the room's playback, as the play button
// drives it.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ canSkip)
    Q_PROPERTY(bool CanGoPrevious READ canSkip)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPlay)
    Q_PROPERTY(bool CanSeek READ canPlay)
    Q_PROPERTY(bool CanControl READ canControl)

public:
    explicit MprisPlayerAdaptor(MprisService* service);

    QString playbackStatus() const;
    // Serves Rate, MinimumRate and MaximumRate alike: equal bounds tell clients that the rate
    // cannot be changed.
    double rate() const { return 1.0; }
    QVariantMap metadata() const;
    double volume() const { return 1.0; }
    qlonglong position() const;
    // A room shows one video: there is no other to go to.
    bool canSkip() const { return false; }
    // Also read for CanPause and CanSeek, so the three agree with what tellChanges() announces for
    // them.
    bool canPlay() const;
    bool canControl() const { return true; }

public Q_SLOTS:
    // Next and Previous must exist for the interface, but do nothing while canSkip() is false.
    void Next() {}
    void Previous() {}
    void Pause();
    void PlayPause();
    void Stop();
    void Play();
    // Offsets and positions in microseconds.
    void Seek(qlonglong offset);
    void SetPosition(const QDBusObjectPath& track, qlonglong position);
    void OpenUri(const QString&) {}

Q_SIGNALS:
    // Carries the position reached, in microseconds, which may differ from the one asked for when
    // the target was clamped.
    void Seeked(qlonglong position);

private:
    MprisService& m_service;
};

} // namespace quorvel
