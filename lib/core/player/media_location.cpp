/*
 * Turns a local path into a location for libmpv.
 */
#include "core/player/media_location.h"

#include <QRegularExpression>

namespace quorvel {

QString mediaLocation(const QString& path)
{
    static const QRegularExpression percentEscape(QStringLiteral("%[0-9A-Fa-f]{2}"));
    // "a%20b.mkv" returns unchanged, backslashes included; "100%.mkv" still gets the prefix.
    if (path.contains(percentEscape))
        return path;
    QString slashed = path;
    slashed.replace(u'\\', u'/');
    return u"file:///" % slashed;
}

} // namespace quorvel
