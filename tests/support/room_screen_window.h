#pragma once

#include "presentation/providers/provider_container.h"
#include "presentation/screens/room/room_screen_state.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSize>
#include <QString>

#include <memory>
#include <stdexcept>

// A window showing only the screen of an open room (object name
// "roomScreen"): what the application shows once a room is entered, without
// the home screen that leads there. Throws std::runtime_error with QML's
// errors when the scene does not load.
inline std::unique_ptr<QQuickWindow> showRoomScreen(QQmlEngine& engine, quorvel::RoomScreenState& state,
                                                    quorvel::ProviderContainer& container, QSize size)
{
    static constexpr auto scene = R"(
import QtQuick
import Quorvel
Window {
    id: window
    required property RoomScreenState roomState
    required property QtObject container
    color: "#0A0A0F"
    visible: true
    RoomScreen { objectName: "roomScreen"; anchors.fill: parent; roomState: window.roomState; container: window.container }
}
)";
    QQmlComponent component(&engine);
    component.setData(scene, QUrl(QStringLiteral("qrc:/support/room_screen_window.qml")));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(
        component.createWithInitialProperties({{QStringLiteral("roomState"), QVariant::fromValue<QObject*>(&state)},
                                               {QStringLiteral("container"), QVariant::fromValue<QObject*>(&container)},
                                               {QStringLiteral("width"), size.width()},
                                               {QStringLiteral("height"), size.height()}})));
    if (!window)
        throw std::runtime_error(component.errorString().toStdString());
    return window;
}
