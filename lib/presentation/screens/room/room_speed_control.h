#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace quorvel {

class PlaybackFollower;

// The room's speed as the player's controls show and change it: the button's
// "×1,5", the menu's steps and the typed value, in French with a decimal
// comma. A change goes to the room through the follower.
class RoomSpeedControl : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("belongs to a room screen")
    Q_PROPERTY(double speed READ speed NOTIFY speedChanged)
    // "×1,5", as the button shows it.
    Q_PROPERTY(QString label READ label NOTIFY speedChanged)
    // The menu's entries: {value, text}, from the slowest to the fastest.
    Q_PROPERTY(QVariantList choices READ choices CONSTANT)

public:
    // `mayAct` says whether a change may be made now (the player ready and
    // not being moved by the room).
    RoomSpeedControl(PlaybackFollower& follower, std::function<bool()> mayAct, QObject* parent = nullptr);

    double speed() const;
    QString label() const { return label(speed()); }
    QVariantList choices() const;

    Q_INVOKABLE void choose(double speed);
    // A value typed in the menu's field; false, and nothing changes, when it
    // is no speed of the room's range.
    Q_INVOKABLE bool chooseTyped(const QString& text);
    // Faster (positive) or slower by `steps` of the step, as the keys do.
    Q_INVOKABLE void step(int steps);

    // "×1,5", "×0,75", "×1".
    static QString label(double speed);
    // "1,5", "0,75", "1": the speed alone, as the menu lists it.
    static QString valueText(double speed);
    // "1,3", "1.3", "×1,3" or "1,3x" within the range, to the hundredth;
    // none for anything else.
    static std::optional<double> parseTyped(const QString& text);

Q_SIGNALS:
    void speedChanged();

private:
    PlaybackFollower& m_follower;
    std::function<bool()> m_mayAct;
};

} // namespace quorvel
