#pragma once

#include "presentation/screens/home/home_screen_state.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace quorvel {

struct LaunchOptions;
class RoomScreenState;

// What a later start hands to the window already open: the invite it was
// given, as text, and the home screen's entry its command line asks for.
struct HandedLaunch {
    std::optional<QString> invite;
    RoomEntryRequest entry;

    static HandedLaunch of(const LaunchOptions& options);
    // One line of JSON; nothing for a message that is not one of ours.
    QByteArray toMessage() const;
    static std::optional<HandedLaunch> fromMessage(const QByteArray& message);
};

// Takes what later starts hand over: the window comes to the front and the
// home screen is given the launch as if it were this run's own command line.
// While a room is open nothing is left behind the user's back: the room
// screen says what arrived, and the home screen takes it, without pressing
// any button, once the room is left. While a file is measured or a room is
// being entered, the launch waits for that to end.
class LaunchHandover : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application for its window")

public:
    explicit LaunchHandover(HomeScreenState& home, QObject* parent = nullptr);

    void receive(HandedLaunch launch);
    // A later start's message; one that is none of ours is logged and dropped.
    void take(const QByteArray& message);
    // Something arrived that the home screen has not taken yet.
    bool holding() const { return m_held.has_value(); }

    // What the room screen says of a launch kept for the home screen; empty
    // when it brings nothing (a start without arguments).
    static QString roomNotice(const HandedLaunch& launch);

Q_SIGNALS:
    // The window comes to the front.
    void frontRequested();
    // The open room shows `message`.
    void heldForRoom(const QString& message);

private:
    void followRoom(RoomScreenState* room);
    // Gives the held launch to the home screen when it is free to take it.
    void deliver();

    HomeScreenState& m_home;
    QPointer<RoomScreenState> m_room;
    std::optional<HandedLaunch> m_held;
};

} // namespace quorvel
