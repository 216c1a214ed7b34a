/*
 * Stands between the invite parser and French-speaking users: readInvite runs the parser and turns
 * a refusal into a sentence, while inviteIn only finds where an invite may begin in a longer text
 * and checks nothing after it.
 */
#include "config/invite_text.h"

namespace quorvel {

QString inviteProblemText(invite::Problem problem)
{
    switch (problem) {
    case invite::Problem::NotAnInvite:
        return QStringLiteral("ce n'est pas une invitation quorvel://….");
    case invite::Problem::Host:
        return QStringLiteral("invitation invalide : le serveur n'est pas un nom ni une adresse.");
    case invite::Problem::Port:
        return QStringLiteral("invitation invalide : le port doit aller de 1 à 65535.");
    case invite::Problem::Code:
        return QStringLiteral("invitation invalide : le code de salle n'en est pas un.");
    case invite::Problem::Key:
        return QStringLiteral("invitation invalide : la clé contient des caractères interdits.");
    case invite::Problem::Parameter:
        break;
    }
    return QStringLiteral("invitation invalide ou d'une version plus récente de Quorvel.");
}

std::variant<invite::Invite, QString> readInvite(const QString& text)
{
    const auto parsed = invite::parse(text.toStdString());
    if (const auto* problem = std::get_if<invite::Problem>(&parsed)) {
        QString reason = inviteProblemText(*problem);
        // The shared texts start in lower case to follow a program name, but here the reason
        // stands alone. Indexing the first character relies on each of those texts being
        // non-empty.
        reason[0] = reason[0].toUpper();
        return reason;
    }
    return std::get<invite::Invite>(parsed);
}

std::optional<QString> inviteIn(const QString& text)
{
    const QString prefix = QString::fromLatin1(invite::scheme.data(), qsizetype(invite::scheme.size())) + u':';
    const qsizetype start = text.indexOf(prefix, 0, Qt::CaseInsensitive);
    if (start < 0)
        return std::nullopt;
    return text.sliced(start);
}

} // namespace quorvel
