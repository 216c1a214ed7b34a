#pragma once

#include <QString>

namespace quorvel {

// What libmpv is asked to open for a local file: "file:///" followed by the path
// with every backslash turned into "/", nothing else changed. On Linux this
// gives "file:////home/…", which libmpv opens as "//home/…", the same file.
// libmpv percent-decodes file locations, though, so a path holding "%" and two
// hexadecimal digits would name another file or none: such a path is handed
// to libmpv as it is.
QString mediaLocation(const QString& path);

} // namespace quorvel
