/*
 * Translates a member's player report between the in-memory struct and the JSON members of its
 * presence record. One table of state words serves both directions, so a word written by toPatch
 * is read back by roomPlaybackFrom as the same state. Reading is lenient: odd values fall back one
 * member at a time, and an entry without a known state is left out of the result.
 */
#include "data/services/presence/member_playback.h"

#include <array>
#include <utility>

namespace quorvel {

namespace {

constexpr std::array<std::pair<MemberPlayerState, const char*>, 5> stateWords{{
    {MemberPlayerState::loading, "loading"},
    {MemberPlayerState::ready, "ready"},
    {MemberPlayerState::buffering, "buffering"},
    {MemberPlayerState::playing, "playing"},
    {MemberPlayerState::paused, "paused"},
}};

constexpr const char* stateMember = "playerState";
constexpr const char* offsetMember = "offsetMs";
constexpr const char* roundTripMember = "roundTripMs";
constexpr const char* pauseOnStallMember = "pauseOnStall";

std::optional<std::int64_t> integerIn(const Json& entry, const char* member)
{
    const auto found = entry.find(member);
    if (found == entry.end() || !found->is_number())
        return std::nullopt;
    // A fractional number is cut toward zero: 12.7 reads as 12, -12.7 as -12.
    return found->is_number_integer() ? found->get<std::int64_t>() : std::int64_t(found->get<double>());
}

} // namespace

const char* playerStateText(MemberPlayerState state)
{
    for (const auto& [known, word] : stateWords)
        if (known == state)
            return word;
    // Reached only by a value without a row in stateWords. A new state needs its row there, or it
    // is stored as an empty word that playerStateFrom turns into nothing.
    return "";
}

std::optional<MemberPlayerState> playerStateFrom(const Json& word)
{
    if (!word.is_string())
        return std::nullopt;
    const std::string& text = word.get_ref<const std::string&>();
    for (const auto& [state, known] : stateWords)
        if (text == known)
            return state;
    return std::nullopt;
}

// The order of the tests is the precedence: a player that reports buffering and playing together
// counts as buffering. everPlayed matters only once the other three have not decided.
MemberPlayerState playerStateOf(bool opened, bool buffering, bool playing, bool everPlayed)
{
    if (!opened)
        return MemberPlayerState::loading;
    if (buffering)
        return MemberPlayerState::buffering;
    if (playing)
        return MemberPlayerState::playing;
    return everPlayed ? MemberPlayerState::paused : MemberPlayerState::ready;
}

Json MemberPlayback::toPatch() const
{
    Json patch = Json::object();
    if (state)
        patch[stateMember] = playerStateText(*state);
    patch[offsetMember] = offsetMs;
    // An unknown round trip is left out rather than written as null, so a patch keeps the value
    // stored before.
    if (roundTripMs)
        patch[roundTripMember] = *roundTripMs;
    patch[pauseOnStallMember] = pauseOnStall;
    return patch;
}

RoomPlayback roomPlaybackFrom(const Json* value)
{
    RoomPlayback playback;
    if (!value || !value->is_object())
        return playback;
    for (const auto& [userId, entry] : value->items()) {
        if (!entry.is_object())
            continue;
        const auto state = entry.find(stateMember);
        const auto pauseOnStall = entry.find(pauseOnStallMember);
        // Only a JSON true switches pauseOnStall on; the number 1 or the text "true" reads as off.
        MemberPlayback member{.state = state == entry.end() ? std::nullopt : playerStateFrom(*state),
                              .offsetMs = integerIn(entry, offsetMember).value_or(0),
                              .roundTripMs = integerIn(entry, roundTripMember),
                              .pauseOnStall = pauseOnStall != entry.end() && *pauseOnStall == true};
        if (member.state)
            playback.insert(QString::fromStdString(userId), member);
    }
    return playback;
}

} // namespace quorvel
