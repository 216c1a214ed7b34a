/*
 * Turns the text typed into a path bar into suggestions and, once entered, into a folder, a file
 * or an error. PathCompleter lists folders on a pool thread through pathCompletions() and takes
 * the answer back on the application's thread, where m_asked decides whether it is still wanted.
 * resolve() instead reads the disk at once in the caller's thread. Both read a relative path
 * against the folder last set.
 */
#include "presentation/screens/home/path_completion.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QThreadPool>

#include <algorithm>

namespace quorvel {

namespace {

// The typed text with "~" for the home folder and "/" for every separator.
QString expanded(const QString& typed)
{
    QString path = QDir::fromNativeSeparators(typed.trimmed());
    // Only a "~" alone or before "/" is the home folder; a name such as "~old" is left as it is.
    if (path == u"~" || path.startsWith(u"~/"))
        path.replace(0, 1, QDir::homePath());
    return path;
}

QString absolute(const QString& typed, const QString& folder)
{
    const QString path = expanded(typed);
    // An absolute path ignores the folder. "../clips" typed in /home/films becomes /home/clips.
    return QDir::cleanPath(QDir(folder).absoluteFilePath(path));
}

bool matchesAny(const QString& name, const QList<QRegularExpression>& patterns)
{
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const QRegularExpression& pattern) { return pattern.match(name).hasMatch(); });
}

} // namespace

TypedPath TypedPath::resolve(const QString& typed, const QString& folder)
{
    const QString path = absolute(typed, folder);
    const QFileInfo info(path);
    if (info.isDir())
        return {Kind::Folder, path};
    if (info.isFile())
        return {Kind::File, path};
    return {Kind::Missing, path};
}

QString TypedPath::missingText(const QString& typed)
{
    return u"Ce chemin n'existe pas : " % typed.trimmed();
}

QStringList pathCompletions(const QString& typed, const QString& folder, const QStringList& videoPatterns, int limit)
{
    const QString text = QDir::fromNativeSeparators(typed.trimmed());
    // Without a separator lastIndexOf gives -1, so cut is 0 and the whole text is the start of a
    // name. "films/ma" gives cut 6, head "films/" and start "ma".
    const qsizetype cut = text.lastIndexOf(u'/') + 1;
    const QString head = text.left(cut);
    const QString start = text.mid(cut);
    const QDir where(cut == 0 ? QDir(folder) : QDir(absolute(head, folder)));
    if (!where.exists())
        return {};

    QDir::Filters filters = QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Readable;
    if (start.startsWith(u'.'))
        filters |= QDir::Hidden;
    QList<QRegularExpression> patterns;
    for (const QString& pattern : videoPatterns)
        patterns.append(QRegularExpression::fromWildcard(pattern, Qt::CaseInsensitive));

    QStringList folders;
    QStringList files;
    for (const QFileInfo& entry : where.entryInfoList(filters, QDir::Name | QDir::IgnoreCase)) {
        const QString name = entry.fileName();
        if (!name.startsWith(start, Qt::CaseInsensitive))
            continue;
        // The head is put back as typed, so "~/" stays in the suggestion. Files need a matching
        // pattern; with no patterns only folders are offered.
        if (entry.isDir())
            folders.append(head + name + u'/');
        else if (matchesAny(name, patterns))
            files.append(head + name);
    }
    // Folders go first, so the limit cuts files first: of 6 folders and 5 files, a limit of 8
    // keeps 6 and 2.
    QStringList completions = folders + files;
    if (completions.size() > limit)
        completions.resize(limit);
    for (QString& completion : completions)
        completion = QDir::toNativeSeparators(completion);
    return completions;
}

void PathCompleter::setFolder(const QUrl& folder)
{
    if (m_folder == folder)
        return;
    m_folder = folder;
    Q_EMIT folderChanged();
}

void PathCompleter::setPatterns(const QStringList& patterns)
{
    if (m_patterns == patterns)
        return;
    m_patterns = patterns;
    Q_EMIT patternsChanged();
}

void PathCompleter::complete(const QString& typed)
{
    const quint64 asked = ++m_asked;
    const QPointer<PathCompleter> self(this);
    // The thread gets copies of the folder and patterns, since the members may change while it
    // runs.
    QThreadPool::globalInstance()->start([self, asked, typed, folder = m_folder.toLocalFile(), patterns = m_patterns] {
        QStringList found = pathCompletions(typed, folder, patterns, shownCompletions);
        // The answer goes back to the completer's thread, where `self` is read.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, asked, found = std::move(found)] {
                // With questions 7 and 8 under way, only the answer to 8 is shown, whichever comes
                // first.
                if (self && self->m_asked == asked)
                    self->setSuggestions(found);
            },
            Qt::QueuedConnection);
    });
}

void PathCompleter::clear()
{
    // Makes an answer still on its way out of date; it would otherwise fill the list again.
    ++m_asked;
    setSuggestions({});
}

QVariantMap PathCompleter::resolve(const QString& typed) const
{
    const TypedPath path = TypedPath::resolve(typed, m_folder.toLocalFile());
    switch (path.kind) {
    case TypedPath::Kind::Folder:
        return {{QStringLiteral("folder"), QUrl::fromLocalFile(path.path)}};
    case TypedPath::Kind::File:
        return {{QStringLiteral("file"), QUrl::fromLocalFile(path.path)}};
    case TypedPath::Kind::Missing:
        break;
    }
    return {{QStringLiteral("error"), TypedPath::missingText(typed)}};
}

void PathCompleter::setSuggestions(const QStringList& suggestions)
{
    if (m_suggestions == suggestions)
        return;
    m_suggestions = suggestions;
    Q_EMIT suggestionsChanged();
}

} // namespace quorvel
