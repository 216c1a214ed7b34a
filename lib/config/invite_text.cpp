/*
 * Maps the reason an invite was refused to the French text shown for it.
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
        // Parameter leaves the switch for the general text below, which a value without a case
        // would get as well. Having no default label lets the compiler warn about a Problem added
        // later.
        break;
    }
    return QStringLiteral("invitation invalide ou d'une version plus récente de Quorvel.");
}

} // namespace quorvel
