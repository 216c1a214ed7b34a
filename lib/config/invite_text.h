#pragma once

#include "common/invite.h"

#include <QString>

namespace quorvel {

// Why a text is no invite, in French, starting in lower case so that it can
// follow "quorvel : " on the command line.
QString inviteProblemText(invite::Problem problem);

} // namespace quorvel
