#pragma once

#include "core/errors/request_failure.h"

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

    // The code field's two formatters, on SWTextField's value objects.
    Q_INVOKABLE static QVariantMap upperCase(const QVariantMap& oldValue, const QVariantMap& newValue);
    Q_INVOKABLE static QVariantMap limitCodeLength(const QVariantMap& oldValue, const QVariantMap& newValue);
};

} // namespace quorvel
