/*
 * Decides what the home form accepts, shows and says. Nicknames and room codes are checked into
 * French error texts, where an empty string means valid, and failures to join or to reach the
 * database become messages for the user. Edits of a text field arrive as maps, pass through a
 * formatter as TextEditValue and go back as maps. The rest derives file patterns, display paths,
 * margins and colours from the arguments and the system's MIME database.
 */
#include "presentation/screens/home/home_rules.h"

#include "core/constants/app_theme.h"
#include "core/database/server_trust.h"
#include "core/errors/app_exception.h"
#include "core/errors/result.h"

#include <QDir>
#include <QMimeDatabase>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace quorvel {

namespace {

// Both bounds are compared with QString::size(), so they count UTF-16 units, not visible
// characters. The error texts spell the same numbers out and must change with them.
constexpr int nicknameMin = 2;
constexpr int nicknameMax = 20;

// Where each of the first `count` grapheme clusters of `text` ends, in UTF-16 units.
QList<qsizetype> graphemeEnds(const QString& text, int count)
{
    QList<qsizetype> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toStart();
    while (ends.size() < count) {
        const qsizetype next = finder.toNextBoundary();
        // No boundary is left, so the list ends up shorter than `count`; for empty text it is
        // empty. A letter followed by a combining accent and then "a" gives the ends 2 and 3.
        if (next < 0)
            break;
        ends.append(next);
    }
    return ends;
}

// Counting stops at `atMost`, so a result equal to it means "that many or more".
qsizetype graphemeCount(const QString& text, int atMost)
{
    return graphemeEnds(text, atMost).size();
}

} // namespace

// A missing key reads as empty text or position 0.
TextEditValue TextEditValue::fromMap(const QVariantMap& value)
{
    return {.text = value.value(QStringLiteral("text")).toString(),
            .selectionStart = value.value(QStringLiteral("selectionStart")).toInt(),
            .selectionEnd = value.value(QStringLiteral("selectionEnd")).toInt()};
}

QVariantMap TextEditValue::toMap() const
{
    return {{QStringLiteral("text"), text},
            {QStringLiteral("selectionStart"), selectionStart},
            {QStringLiteral("selectionEnd"), selectionEnd}};
}

// The old value plays no part: the result depends on the new text alone.
TextEditValue UpperCase::formatEditUpdate(const TextEditValue&, const TextEditValue& newValue) const
{
    return {.text = newValue.text.toUpper(),
            .selectionStart = newValue.selectionStart,
            .selectionEnd = newValue.selectionEnd};
}

TextEditValue CharacterLimit::formatEditUpdate(const TextEditValue& oldValue, const TextEditValue& newValue) const
{
    // One cluster past the limit is enough to know the text is too long.
    const QList<qsizetype> ends = graphemeEnds(newValue.text, maxCharacters + 1);
    if (ends.size() <= maxCharacters)
        return newValue;
    // The field was already full and had no selection, so the edit is refused whole. With a limit
    // of 6, typing X in the middle of "ABCDEF" leaves it as it was; cutting would give "ABCXDE"
    // and lose the F. Counting up to the limit plus one tells exactly full from too long.
    if (graphemeCount(oldValue.text, maxCharacters + 1) == maxCharacters && oldValue.isCollapsed())
        return oldValue;
    // The end of the last cluster allowed, so no surrogate pair or combined character is split.
    // With a limit of 6, pasting "EFGH" after "ABCD" gives a cut of 6: "ABCDEF" is kept and a
    // cursor at 8 moves back to 6.
    const qsizetype cut = ends.at(maxCharacters - 1);
    return {.text = newValue.text.left(cut),
            .selectionStart = int(std::min<qsizetype>(newValue.selectionStart, cut)),
            .selectionEnd = int(std::min<qsizetype>(newValue.selectionEnd, cut))};
}

QString HomeRules::nicknameError(const QString& nickname)
{
    // Outer spaces do not count: " A " is measured as 1 and is too short. Emptiness is tested
    // first, or a blank field would get the message about the minimum.
    const QString trimmed = nickname.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Pseudo requis");
    if (trimmed.size() < nicknameMin)
        return QStringLiteral("Minimum 2 caractères");
    if (trimmed.size() > nicknameMax)
        return QStringLiteral("Maximum 20 caractères");
    return {};
}

QString HomeRules::codeError(const QString& code)
{
    const QString trimmed = code.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Code requis");
    // Only the length is judged here; a well-formed code may still name no room, which
    // joinFailureMessage() reports.
    if (trimmed.size() != codeLength)
        return QStringLiteral("6 caractères requis");
    return {};
}

QString HomeRules::joinFailureMessage(const std::exception_ptr& exception)
{
    if (const auto* e = exceptionAs<AppException>(exception)) {
        // There is no default case, so compilers can warn when a new kind is not handled. Network
        // and FileHash leave the switch and share the general text below with exceptions of other
        // types.
        switch (e->kind()) {
        case AppException::Kind::RoomNotFound:
            return QStringLiteral("❌ Code invalide. Vérifiez le code.");
        case AppException::Kind::RoomFull:
            return QStringLiteral("❌ La salle est pleine (10 max).");
        case AppException::Kind::VideoMismatch:
            return QStringLiteral("❌ Vidéo incorrecte ! Pas le même fichier que l'hôte.");
        case AppException::Kind::VideoDurationMismatch:
            return QStringLiteral("❌ Durée différente : vidéo non correspondante.");
        case AppException::Kind::RoomLocked:
            return QStringLiteral("❌ La salle est verrouillée.");
        case AppException::Kind::RemovedFromRoom:
            return QStringLiteral("❌ L'hôte vous a retiré de cette salle.");
        case AppException::Kind::Network:
        case AppException::Kind::FileHash:
            break;
        }
    }
    return exceptionText(exception);
}

std::optional<QString> HomeRules::refusalMessage(const RequestFailure& failure)
{
    using Cause = RequestFailure::Cause;
    switch (failure.cause) {
    case Cause::KeyRefused:
        // The same cause calls for different advice depending on whether the key was refused while
        // signing in or afterwards.
        if (!failure.atSignIn)
            return u"❌ " % keyRefusalText();
        return QStringLiteral("❌ Clé API refusée : donnez à Quorvel la clé API Web du projet Firebase "
                              "(console Firebase → Paramètres du projet → Général).");
    case Cause::SignInDisabled:
        return QStringLiteral("❌ Connexion à la base refusée : activez la connexion anonyme du projet Firebase "
                              "(console Firebase → Authentication → Méthode de connexion → Anonyme).");
    case Cause::CertificateRefused:
        return u"❌ " % certificateRefusalText(failure.certificate);
    // Not refusals: the caller gets nullopt and has to word these failures itself.
    case Cause::Unreachable:
    case Cause::Timeout:
        break;
    }
    return std::nullopt;
}

QString HomeRules::fileName(const QString& path)
{
    // Backslashes are looked for on every platform, beside the native separator. Without either,
    // both searches give -1 and mid(0) returns the whole path; "/a/b.mkv" gives 2, hence "b.mkv".
    const qsizetype separator = std::max(path.lastIndexOf(u'\\'), path.lastIndexOf(QDir::separator()));
    return path.mid(separator + 1);
}

QStringList HomeRules::videoPatterns()
{
    QStringList patterns;
    for (const QMimeType& type : QMimeDatabase().allMimeTypes()) {
        if (type.name().startsWith(u"video/"))
            patterns.append(type.globPatterns());
    }
    // Several MIME types may claim the same pattern. Sorting then makes the list independent of
    // the database's order.
    patterns.removeDuplicates();
    patterns.sort();
    return patterns;
}

QStringList HomeRules::videoNameFilters()
{
    // One filter in Qt's form, a label followed by space-separated patterns in parentheses.
    return {u"Vidéos (" % videoPatterns().join(u' ') % u')'};
}

QString HomeRules::folderText(const QUrl& folder)
{
    // A URL that is not a local file gives an empty text.
    return QDir::toNativeSeparators(folder.toLocalFile());
}

int HomeRules::sideMargin(qreal width)
{
    // The limit is inclusive: 768 still gets the margin of 24, anything wider gets none.
    return width <= 768 ? 24 : 0;
}

QColor HomeRules::tabLabelColor(bool selected)
{
    return selected ? QColor(Qt::white) : QColor::fromRgba(palette::grey);
}

VideoCardLook HomeRules::videoCardLook(bool chosen, bool unreadable)
{
    const QColor mark = QColor::fromRgba(unreadable ? palette::amber : palette::teal);
    // A copy, so that the transparency applies to the border and the mark stays opaque. It is used
    // only for a chosen video; otherwise the border is the plain outline, even when `unreadable`
    // is set.
    QColor chosenBorder = mark;
    chosenBorder.setAlphaF(0.6F);
    return {.mark = mark,
            .icon = unreadable ? QStringLiteral("warning") : QStringLiteral("check"),
            .border = chosen ? chosenBorder : QColor::fromRgba(palette::outline),
            .borderWidth = chosen ? 1.5 : 1.0};
}

QVariantMap HomeRules::upperCase(const QVariantMap& oldValue, const QVariantMap& newValue)
{
    return UpperCase{}.formatEditUpdate(TextEditValue::fromMap(oldValue), TextEditValue::fromMap(newValue)).toMap();
}

QVariantMap HomeRules::limitCodeLength(const QVariantMap& oldValue, const QVariantMap& newValue)
{
    // Shares codeLength with codeError(), so the field stops at the length the check requires.
    return CharacterLimit{codeLength}
        .formatEditUpdate(TextEditValue::fromMap(oldValue), TextEditValue::fromMap(newValue))
        .toMap();
}

} // namespace quorvel
