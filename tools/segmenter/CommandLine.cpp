#include "CommandLine.h"
#include "util/KSTSegmentStream.h"

#include <charconv>
#include <cmath>
#include <optional>

namespace kst::segmenter {
namespace {

constexpr std::int64_t kTicksPerSecond = 90000;
// ffmpeg delays the first timestamps by twice -muxdelay; every run shares this origin so restarts line up.
constexpr std::int64_t kTimestampOrigin = 126000;
constexpr const char *kMuxDelay = "0.7";
// Keeps every tick count far inside 64 bits; no movie comes near it.
constexpr double kLargestSeconds = 1e9;

// Decimal seconds as the command builder writes them: digits with an optional fraction, nothing else.
std::optional<double> parseSeconds(const std::string &text)
{
    std::size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    auto allDigits = [](const std::string &s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!allDigits(whole) || (dot != std::string::npos && !allDigits(fraction)))
        return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value > kLargestSeconds)
        return std::nullopt;
    return value;
}

struct SegmentOptionValues
{
    std::optional<std::string> length, offset, keyFramesOnly;
};

bool isSegmentOption(const std::string &argument)
{
    return argument == KSTSegmentStream::LengthOption || argument == KSTSegmentStream::OffsetOption
        || argument == KSTSegmentStream::IFrameOnlyOption;
}

} // namespace

bool rewriteSubtitleStart(std::string &chain)
{
    static const std::string kOption = ":ss=";
    std::size_t searchEnd = chain.size();
    while (searchEnd > 0) {
        const std::size_t at = chain.rfind(kOption, searchEnd - 1);
        if (at == std::string::npos)
            return true;
        searchEnd = at;
        if (at > 0 && chain[at - 1] == '\\')
            continue;
        const std::size_t valueStart = at + kOption.size();
        std::size_t valueEnd = chain.find(',', valueStart);
        if (valueEnd == std::string::npos)
            valueEnd = chain.size();
        const std::string value = chain.substr(valueStart, valueEnd - valueStart);
        const std::optional<double> seconds = parseSeconds(value);
        if (!seconds)
            return false;
        const std::string subtitles = chain.substr(0, at);
        const std::string rest = chain.substr(valueEnd);
        if (*seconds == 0)
            chain = subtitles + rest;
        else
            chain = "setpts=PTS+" + value + "/TB," + subtitles + ",setpts=PTS-" + value + "/TB" + rest;
        return true;
    }
    return true;
}

ParsedCommandLine parseCommandLine(const std::vector<std::string> &arguments)
{
    ParsedCommandLine parsed;
    SegmentOptionValues values;
    std::vector<std::string> &rest = parsed.invocation.childArguments;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        if (!isSegmentOption(argument)) {
            rest.push_back(argument);
            continue;
        }
        if (i + 1 >= arguments.size()) {
            parsed.error = argument + " needs a value";
            return parsed;
        }
        const std::string &value = arguments[++i];
        if (argument == KSTSegmentStream::LengthOption)
            values.length = value;
        else if (argument == KSTSegmentStream::OffsetOption)
            values.offset = value;
        else
            values.keyFramesOnly = value;
    }
    if (!values.length && !values.offset && !values.keyFramesOnly)
        return parsed;

    const std::string lengthText = values.length.value_or("5");
    const std::optional<double> length = parseSeconds(lengthText);
    if (!length || std::llround(*length * kTicksPerSecond) <= 0) {
        parsed.error = std::string(KSTSegmentStream::LengthOption) + " must be a positive number of seconds, not \""
            + lengthText + "\"";
        return parsed;
    }
    const std::string offsetText = values.offset.value_or("0");
    const std::optional<double> offset = parseSeconds(offsetText);
    if (!offset) {
        parsed.error = std::string(KSTSegmentStream::OffsetOption)
            + " must be a number of seconds of at least 0, not \"" + offsetText + "\"";
        return parsed;
    }
    const std::string keyFramesOnly = values.keyFramesOnly.value_or("1");
    if (keyFramesOnly != "0" && keyFramesOnly != "1") {
        parsed.error =
            std::string(KSTSegmentStream::IFrameOnlyOption) + " must be 0 or 1, not \"" + keyFramesOnly + "\"";
        return parsed;
    }
    if (rest.empty() || rest.back() != "pipe:1") {
        parsed.error = "segmenting writes to standard output: the last argument must be pipe:1";
        return parsed;
    }

    bool lavfiInput = false;
    bool outputBounded = false; // an output -t, after the last input
    for (std::size_t i = 0; i + 1 < rest.size(); ++i) {
        if (rest[i] == "-f" && rest[i + 1] == "lavfi")
            lavfiInput = true;
        if (rest[i] == "-i")
            outputBounded = false;
        else if (rest[i] == "-t")
            outputBounded = true;
        if ((rest[i] == "-vf" || rest[i] == "-filter:v") && rest[i + 1].starts_with("subtitles=")
            && !rewriteSubtitleStart(rest[i + 1])) {
            parsed.error = "the subtitles filter's ss must be a number of seconds of at least 0";
            return parsed;
        }
    }
    // Placed in front of the output so they apply to it; a lavfi source never ends by itself, so without an output
    // -t the output ends with the shortest (real) input (-shortest drops the sound encoder's last frames, so it is
    // left out when -t bounds the output anyway). Without -flush_packets 0 ffmpeg writes every packet to the non-seekable pipe
    // by itself (12 KB on average); whole 32 KB blocks take half the writes, reads and wake-ups here for the same
    // bytes. One audio frame per PES: the muxer otherwise gathers audio frames and writes them late, so which audio
    // lands in front of a cut would depend on where the run started (it still gathers frames of less than 170 bytes
    // for up to half the mux delay).
    std::vector<std::string> outputFlags = {"-muxdelay",         kMuxDelay,  "-avoid_negative_ts", "disabled",
                                            "-output_ts_offset", offsetText, "-flush_packets",     "0",
                                            "-pes_payload_size", "0"};
    if (lavfiInput && !outputBounded)
        outputFlags.push_back("-shortest");
    rest.insert(rest.end() - 1, outputFlags.begin(), outputFlags.end());

    Invocation &invocation = parsed.invocation;
    invocation.segmenting = true;
    invocation.grid.step = std::llround(*length * kTicksPerSecond);
    invocation.grid.keyFramesOnly = keyFramesOnly == "1";
    const std::int64_t start = kTimestampOrigin + std::llround(*offset * kTicksPerSecond);
    invocation.grid.dropsLead = *offset > 0;
    invocation.grid.firstBoundary = invocation.grid.dropsLead ? start : start + invocation.grid.step;
    return parsed;
}

} // namespace kst::segmenter
