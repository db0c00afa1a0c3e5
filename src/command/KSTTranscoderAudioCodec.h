#pragma once

#include <QtGlobal>

#include <array>
#include <optional>

// Audio codecs of the segmenting command. Each names one HLS audio variant of a playback session too; the variant's
// number (in the server's URLs, "/stream/1.m3u8" is AC-3, and in kestro-serve's --variants) is the enumerator's
// value. A plain value; any thread.
enum class KSTTranscoderAudioCodec : unsigned {
    MP3 = 0,
    AC3 = 1,
    EAC3 = 2,
    AAC = 3,
};

namespace KSTTranscoderAudioCodecs {

// Every codec, in the order of their numbers.
inline constexpr std::array<KSTTranscoderAudioCodec, 4> all = {
    KSTTranscoderAudioCodec::MP3, KSTTranscoderAudioCodec::AC3, KSTTranscoderAudioCodec::EAC3,
    KSTTranscoderAudioCodec::AAC};

// The codec a number names; none for a number that names none.
constexpr std::optional<KSTTranscoderAudioCodec> fromNumber(quint64 number)
{
    return number < all.size() ? std::optional(all[std::size_t(number)]) : std::nullopt;
}

} // namespace KSTTranscoderAudioCodecs
