#pragma once

#include <QCoroTask>
#include <QString>

namespace quorvel {

// Lets a task run on without anybody waiting for it. A failure is logged under
// `operation` instead of being lost or thrown at the event loop.
void startDetached(QCoro::Task<> task, QString operation);

} // namespace quorvel
