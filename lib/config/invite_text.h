#pragma once

#include "common/invite.h"

#include <QString>

#include <optional>
#include <variant>

namespace quorvel {

// Why a text is no invite, in French, starting in lower case so that it can
// follow "quorvel : " on the command line.
QString inviteProblemText(invite::Problem problem);

// The invite the text is, or why it is none as a sentence.
std::variant<invite::Invite, QString> readInvite(const QString& text);

// The invite in a text typed or pasted into a field, from its "quorvel:" (in
// any letter case) on; nothing when the text holds none.
std::optional<QString> inviteIn(const QString& text);

} // namespace quorvel
