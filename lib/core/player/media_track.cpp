/*
 * Converts libmpv's track list from JSON into MediaTrack values. An entry needs an integer id and
 * a known type to be kept, while its other members are optional and fall back to empty or false.
 * The remaining functions supply the kind names and the subtitle suffixes.
 */
#include "core/player/media_track.h"

namespace quorvel {

namespace {

// A missing or non-string member gives an empty string, so an untagged track is still listed.
QString textMember(const Json& entry, const char* name)
{
    const auto found = entry.find(name);
    return found != entry.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

bool flagMember(const Json& entry, const char* name)
{
    // The type is checked first because get<bool>() throws on a value that is not a boolean.
    const auto found = entry.find(name);
    return found != entry.end() && found->is_boolean() && found->get<bool>();
}

} // namespace

std::vector<MediaTrack> tracksFromTrackList(const Json& trackList)
{
    std::vector<MediaTrack> tracks;
    // Anything but an array, null included, counts as no tracks.
    if (!trackList.is_array())
        return tracks;
    for (const Json& entry : trackList) {
        if (!entry.is_object())
            continue;
        const auto id = entry.find("id");
        const QString type = textMember(entry, "type");
        // The id is tested before get<int>() reads it below, and only "audio" or "sub" passes, so
        // the kind choice there needs just one comparison.
        if (id == entry.end() || !id->is_number_integer() || (type != u"audio" && type != u"sub"))
            continue;
        tracks.push_back({.kind = type == u"audio" ? MediaTrack::Kind::audio : MediaTrack::Kind::subtitle,
                          .id = id->get<int>(),
                          .language = textMember(entry, "lang"),
                          .title = textMember(entry, "title"),
                          .isDefault = flagMember(entry, "default"),
                          .external = flagMember(entry, "external"),
                          .selected = flagMember(entry, "selected")});
    }
    return tracks;
}

const char* trackKindName(MediaTrack::Kind kind)
{
    return kind == MediaTrack::Kind::audio ? "audio" : "sub";
}

const QStringList& subtitleFileSuffixes()
{
    static const QStringList suffixes{QStringLiteral("srt"), QStringLiteral("ass"), QStringLiteral("vtt"),
                                      QStringLiteral("sub")};
    return suffixes;
}

} // namespace quorvel
