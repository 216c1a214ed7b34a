#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace quorvel {

// A path typed in the file dialog: "~" is the home folder, and a relative
// path starts from the folder the dialog shows.
struct TypedPath {
    enum class Kind { Folder, File, Missing };

    Kind kind = Kind::Missing;
    // Absolute, with the platform's own separators turned into "/".
    QString path;

    static TypedPath resolve(const QString& typed, const QString& folder);
    // What a typed path that names nothing shows under the field.
    static QString missingText(const QString& typed);
};

// What the typed text may complete to: the folders and the files matching
// `videoPatterns` in the typed path's folder whose names begin with what
// follows its last separator, case aside; folders first, each group in
// alphabetical order, hidden ones only when that start is a dot; at most
// `limit`. Each is the text as typed up to its folder, then the entry's name,
// with a separator after a folder, so that taking it goes on inside.
QStringList pathCompletions(const QString& typed, const QString& folder, const QStringList& videoPatterns, int limit);

// The file dialog's path field: its completions, listed off the event loop
// (a folder on a slow or sleeping drive takes its time), and what Enter does
// with the text.
class PathCompleter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The folder the dialog shows, where relative paths start.
    Q_PROPERTY(QUrl folder READ folder WRITE setFolder NOTIFY folderChanged)
    Q_PROPERTY(QStringList patterns READ patterns WRITE setPatterns NOTIFY patternsChanged)
    // The completions of the text last given to complete(); older answers
    // that arrive late are dropped.
    Q_PROPERTY(QStringList suggestions READ suggestions NOTIFY suggestionsChanged)

public:
    static constexpr int shownCompletions = 8;

    using QObject::QObject;

    QUrl folder() const { return m_folder; }
    void setFolder(const QUrl& folder);
    QStringList patterns() const { return m_patterns; }
    void setPatterns(const QStringList& patterns);
    QStringList suggestions() const { return m_suggestions; }

    Q_INVOKABLE void complete(const QString& typed);
    Q_INVOKABLE void clear();
    // Enter on `typed`: {folder: url} to go into, {file: url} to take, or
    // {error: text} for a path that names nothing.
    Q_INVOKABLE QVariantMap resolve(const QString& typed) const;

Q_SIGNALS:
    void folderChanged();
    void patternsChanged();
    void suggestionsChanged();

private:
    void setSuggestions(const QStringList& suggestions);

    QUrl m_folder;
    QStringList m_patterns;
    QStringList m_suggestions;
    // Which complete() call an answer belongs to.
    quint64 m_asked = 0;
};

} // namespace quorvel
