#pragma once

#include "core/errors/request_failure.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <optional>

namespace quorvel {

// A text field's value as its input formatters see it: the text and the
// selection, both ends equal when there is only a cursor.
struct TextEditValue {
    QString text;
    int selectionStart = 0;
    int selectionEnd = 0;

    bool isCollapsed() const { return selectionStart == selectionEnd; }

    // The {text, selectionStart, selectionEnd} objects of SWTextField.
    static TextEditValue fromMap(const QVariantMap& value);
    QVariantMap toMap() const;

    friend bool operator==(const TextEditValue&, const TextEditValue&) = default;
};

// The room code field's formatter: the new text upper-cased, its selection unchanged.
struct UpperCase {
    TextEditValue formatEditUpdate(const TextEditValue& oldValue, const TextEditValue& newValue) const;
};

// Keeps a field to at most `maxCharacters` characters as the user sees them
// (grapheme clusters): a full field without a selection refuses an edit that
// would lengthen it; any other longer result is cut after the last allowed one.
struct CharacterLimit {
    int maxCharacters;

    TextEditValue formatEditUpdate(const TextEditValue& oldValue, const TextEditValue& newValue) const;
};

// How the video card outlines and marks the chosen file: teal for a file
// ready to use, amber for one whose fingerprint or duration could not be
// read, a thin neutral outline while none is chosen.
struct VideoCardLook {
    Q_GADGET
    QML_VALUE_TYPE(videoCardLook)
    Q_PROPERTY(QColor mark MEMBER mark CONSTANT)
    Q_PROPERTY(QString icon MEMBER icon CONSTANT)
    Q_PROPERTY(QColor border MEMBER border CONSTANT)
    Q_PROPERTY(qreal borderWidth MEMBER borderWidth CONSTANT)

public:
    QColor mark;
    QString icon; // base name of a bundled icon
    QColor border;
    qreal borderWidth = 1;

    friend bool operator==(const VideoCardLook&, const VideoCardLook&) = default;
};

// The home screen's checks, messages and texts, in one place QML binds to.
class HomeRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static constexpr int codeLength = 6;

    // Lengths count UTF-16 units of the trimmed text. Empty when it passes.
    static QString nicknameError(const QString& nickname);
    static QString codeError(const QString& code);

    // What a failed join shows, by the kind of its exception.
    static QString joinFailureMessage(const std::exception_ptr& exception);
    // What a failure whose cause asks for another key, a change in the hosted
    // project or another server shows: what to change. Nothing for the other
    // causes, whose failures are told by their kind.
    static std::optional<QString> refusalMessage(const RequestFailure& failure);

    // The part of the path after its last backslash (and, off Windows, after
    // the platform's own separator too); the whole path when it has none.
    static QString fileName(const QString& path);

    // The name patterns of every file type the system files under video.
    Q_INVOKABLE static QStringList videoPatterns();
    // The desktop dialog's filter: those patterns under the name "Vidéos".
    Q_INVOKABLE static QStringList videoNameFilters();
    // A folder as a path bar shows it: the platform's own path.
    Q_INVOKABLE static QString folderText(const QUrl& folder);

    // Side margins of the centred column: 24 up to a width of 768, 0 beyond.
    Q_INVOKABLE static int sideMargin(qreal width);
    // A tab's label: white on the selected tab's pill, grey on the other.
    Q_INVOKABLE static QColor tabLabelColor(bool selected);
    // `chosen`: a file is chosen, measured yet or not; `unreadable`: its
    // fingerprint or duration could not be read.
    static VideoCardLook videoCardLook(bool chosen, bool unreadable);

    // The code field's two formatters, on SWTextField's value objects.
    Q_INVOKABLE static QVariantMap upperCase(const QVariantMap& oldValue, const QVariantMap& newValue);
    Q_INVOKABLE static QVariantMap limitCodeLength(const QVariantMap& oldValue, const QVariantMap& newValue);
};

} // namespace quorvel
