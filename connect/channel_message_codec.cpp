#include "connect/channel_message_codec.h"

#include <array>
#include <cmath>
#include <string>

namespace kn::connect {
namespace {

using compress::ByteView;
using compress::Bytes;

constexpr std::uint8_t kDeflatedJson = 0x10;
constexpr std::uint8_t kTerminal = 0x11;
constexpr std::uint8_t kPointerMove = 1;
constexpr std::uint8_t kCursorPosition = 2;
constexpr std::uint8_t kPointerMoveButtons = 3;
constexpr double kScale = 100'000.0;

void putU32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t getU32(ByteView in, std::size_t at) {
    return std::uint32_t(in[at]) | std::uint32_t(in[at + 1]) << 8 | std::uint32_t(in[at + 2]) << 16 |
           std::uint32_t(in[at + 3]) << 24;
}

std::uint32_t getU24(ByteView in, std::size_t at) {
    return std::uint32_t(in[at]) | std::uint32_t(in[at + 1]) << 8 | std::uint32_t(in[at + 2]) << 16;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(ByteView in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        std::uint32_t v = std::uint32_t(in[i]) << 16 | std::uint32_t(in[i + 1]) << 8 | in[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    }
    if (i + 1 == in.size()) {
        std::uint32_t v = std::uint32_t(in[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        std::uint32_t v = std::uint32_t(in[i]) << 16 | std::uint32_t(in[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Standard alphabet, padded to a multiple of four; anything else fails.
std::optional<Bytes> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        std::uint32_t v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else if (c == '=' && i >= text.size() - padding) v = 0;
        else return std::nullopt;
        acc = acc << 6 | v;
        if (i % 4 == 3) {
            out.push_back(static_cast<std::uint8_t>(acc >> 16));
            out.push_back(static_cast<std::uint8_t>(acc >> 8));
            out.push_back(static_cast<std::uint8_t>(acc));
            acc = 0;
        }
    }
    out.resize(out.size() - padding);
    return out;
}

// A peer's terminal id, with every ill-formed UTF-8 sequence replaced by U+FFFD so that the message
// stays valid JSON text.
std::string sanitizedUtf8(ByteView in) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    std::size_t i = 0;
    while (i < in.size()) {
        const std::uint8_t c = in[i];
        std::size_t need = 0;
        std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = 1;
        for (; j <= need && i + j < in.size(); ++j) {
            const std::uint8_t b = in[i + j];
            const bool ok = (j == 1) ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
            if (!ok) break;
        }
        if (j == need + 1) {
            out.append(reinterpret_cast<const char*>(in.data() + i), need + 1);
            i += need + 1;
        } else {
            out += kReplacement;  // one replacement for the maximal ill-formed prefix
            i += j;
        }
    }
    return out;
}

std::optional<Bytes> deflateIfSmaller(ByteView bytes) {
    auto compressed = compress::deflateRaw(bytes);
    if (!compressed || compressed->empty() || compressed->size() >= bytes.size()) return std::nullopt;
    return std::move(*compressed);
}

std::optional<Bytes> inflateExactly(ByteView in, std::uint32_t length) {
    if (length < 1 || length > kMaxInflatedSize) return std::nullopt;
    auto out = compress::inflateRaw(in, length);
    if (!out || out->size() != length) return std::nullopt;
    return std::move(*out);
}

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Steps shared by every message: JSON text, deflated when the peer reads it and it pays.
std::optional<ChannelBuffer> encodeText(const Json& message, bool compact) {
    std::string text;
    try {
        text = message.dump();
    } catch (const Json::exception&) {
        return std::nullopt;  // invalid UTF-8 in a string
    }
    if (!compact || text.size() < 512 || text.size() > kMaxInflatedSize)
        return ChannelBuffer{textBytes(text), false};
    const Bytes raw = textBytes(text);
    if (auto compressed = deflateIfSmaller(raw); compressed && compressed->size() + 5 < (9 * raw.size()) / 10) {
        Bytes out{kDeflatedJson};
        putU32(out, static_cast<std::uint32_t>(raw.size()));
        out.insert(out.end(), compressed->begin(), compressed->end());
        return ChannelBuffer{std::move(out), true};
    }
    return ChannelBuffer{raw, false};
}

std::optional<ChannelBuffer> encodeTerminal(const Json& message, std::uint8_t kind) {
    const bool keysMatch = message.contains("t") && message.contains("d") &&
                           (message.size() == 2 || (message.size() == 3 && message.contains("tid")));
    if (!keysMatch || !message["d"].is_string()) return std::nullopt;
    auto data = base64Decode(message["d"].get_ref<const std::string&>());
    if (!data) return std::nullopt;
    std::string tid;
    if (auto it = message.find("tid"); it != message.end() && it->is_string()) tid = it->get<std::string>();
    if (tid.size() > 255) return std::nullopt;

    std::optional<Bytes> compressed;
    if (data->size() >= 64 && data->size() <= kMaxInflatedSize) compressed = deflateIfSmaller(*data);
    Bytes out{kTerminal, kind, static_cast<std::uint8_t>(compressed ? 1 : 0), static_cast<std::uint8_t>(tid.size())};
    out.insert(out.end(), tid.begin(), tid.end());
    if (compressed) {
        putU32(out, static_cast<std::uint32_t>(data->size()));
        out.insert(out.end(), compressed->begin(), compressed->end());
    } else {
        out.insert(out.end(), data->begin(), data->end());
    }
    return ChannelBuffer{std::move(out), true};
}

// The integer value of a JSON number (floats truncated, as the peer reads them); nullopt when it is
// not a number or does not fit 64 bits.
std::optional<std::int64_t> integerValue(const Json& value) {
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!(d > -9.2e18 && d < 9.2e18)) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// A coordinate in units of 1/100,000, when it has no more than five decimals.
std::optional<std::int64_t> scaled(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    const double v = value.get<double>();
    const double s = std::round(v * kScale);  // half away from zero
    if (!(s / kScale == v) || !(std::fabs(s) < 9.0e15)) return std::nullopt;
    return static_cast<std::int64_t>(s);
}

std::optional<Json> decodeTerminal(ByteView in) {
    if (in.size() < 4 || in[1] > 1) return std::nullopt;
    const std::size_t tidLength = in[3];
    if (in.size() < 4 + tidLength) return std::nullopt;
    const std::string tid = sanitizedUtf8(in.subspan(4, tidLength));
    const ByteView rest = in.subspan(4 + tidLength);
    const std::uint8_t flags = in[2];
    Json out = Json::object();
    out["t"] = in[1] == 0 ? "term-out" : "term-in";
    if (flags & 2) {
        if (rest.size() < 4) return std::nullopt;
        out["seq"] = getU32(rest, 0);
        out["z"] = Json::binary(Bytes(rest.begin() + 4, rest.end()));
        out["starts"] = (flags & 4) != 0;
    } else if (flags & 1) {
        if (rest.size() < 5) return std::nullopt;
        auto data = inflateExactly(rest.subspan(4), getU32(rest, 0));
        if (!data) return std::nullopt;
        out["d"] = base64Encode(*data);
    } else {
        out["d"] = base64Encode(rest);
    }
    if (!tid.empty()) out["tid"] = tid;
    return out;
}

std::optional<Json> decodeCompactInput(ByteView in) {
    if (in.empty()) return std::nullopt;
    if ((in[0] == kPointerMove && in.size() == 11) || (in[0] == kPointerMoveButtons && in.size() == 12)) {
        Json out = {{"t", "mm"}, {"n", getU32(in, 1)}, {"x", getU24(in, 5) / kScale}, {"y", getU24(in, 8) / kScale}};
        if (in[0] == kPointerMoveButtons) out["bm"] = in[11];
        return out;
    }
    if (in[0] == kCursorPosition && in.size() == 10) {
        const auto x = static_cast<std::int32_t>(getU32(in, 2));
        const auto y = static_cast<std::int32_t>(getU32(in, 6));
        Json out = {{"t", "cpos"}, {"x", x / kScale}, {"y", y / kScale}};
        if (in[1] & 1) out["by"] = "t";
        return out;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ChannelBuffer> encodeChannelMessage(const Json& message, bool compact) {
    if (!message.is_object()) return std::nullopt;
    if (compact) {
        auto type = message.find("t");
        if (type != message.end() && type->is_string()) {
            const auto& t = type->get_ref<const std::string&>();
            if (t == "term-out" || t == "term-in")
                if (auto framed = encodeTerminal(message, t == "term-out" ? 0 : 1)) return framed;
        }
    }
    return encodeText(message, compact);
}

std::optional<ChannelBuffer> encodeTerminalStreamFrame(std::string_view tid, ByteView chunk, std::uint32_t sequence,
                                                       bool starts) {
    if (tid.size() > 255) return std::nullopt;
    Bytes out{kTerminal, 0, static_cast<std::uint8_t>(starts ? 6 : 2), static_cast<std::uint8_t>(tid.size())};
    out.insert(out.end(), tid.begin(), tid.end());
    putU32(out, sequence);
    out.insert(out.end(), chunk.begin(), chunk.end());
    return ChannelBuffer{std::move(out), true};
}

std::optional<ChannelBuffer> encodeCompactInput(const Json& message) {
    if (!message.is_object() || !message.contains("x") || !message.contains("y")) return std::nullopt;
    const auto x = scaled(message["x"]);
    const auto y = scaled(message["y"]);
    if (!x || !y) return std::nullopt;
    auto type = message.find("t");
    if (type == message.end() || !type->is_string()) return std::nullopt;
    const auto& t = type->get_ref<const std::string&>();

    if (t == "mm") {
        std::optional<std::int64_t> buttons;
        if (auto bm = message.find("bm"); bm != message.end()) {
            buttons = integerValue(*bm);
            if (!buttons || *buttons < 0 || *buttons > 255 || message.size() != 5) return std::nullopt;
        } else if (message.size() != 4) {
            return std::nullopt;
        }
        auto n = message.find("n");
        if (n == message.end()) return std::nullopt;
        const auto number = integerValue(*n);
        if (!number || *number < 0 || *number > 0xFFFF'FFFFLL) return std::nullopt;
        if (*x < 0 || *x > 100'000 || *y < 0 || *y > 100'000) return std::nullopt;
        Bytes out{buttons ? kPointerMoveButtons : kPointerMove};
        putU32(out, static_cast<std::uint32_t>(*number));
        for (std::int64_t v : {*x, *y})
            for (int i = 0; i < 3; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        if (buttons) out.push_back(static_cast<std::uint8_t>(*buttons));
        return ChannelBuffer{std::move(out), true};
    }
    if (t == "cpos") {
        const auto by = message.find("by");
        if (by != message.end()) {
            if (message.size() != 4 || *by != "t") return std::nullopt;
        } else if (message.size() != 3) {
            return std::nullopt;
        }
        if (std::llabs(*x) >= 2'000'000'000 || std::llabs(*y) >= 2'000'000'000) return std::nullopt;
        Bytes out{kCursorPosition, static_cast<std::uint8_t>(by != message.end() ? 1 : 0)};
        putU32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(*x)));
        putU32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(*y)));
        return ChannelBuffer{std::move(out), true};
    }
    return std::nullopt;
}

std::optional<Json> decodeChannelMessage(const ChannelBuffer& buffer) {
    const ByteView in(buffer.data);
    if (!buffer.binary) {
        Json parsed = parsePeerJson({reinterpret_cast<const char*>(in.data()), in.size()});
        if (!parsed.is_object()) return std::nullopt;
        return parsed;
    }
    if (!in.empty() && in[0] == kTerminal) return decodeTerminal(in);
    if (!in.empty() && in[0] == kDeflatedJson) {
        if (in.size() < 6) return std::nullopt;
        auto text = inflateExactly(in.subspan(5), getU32(in, 1));
        if (!text) return std::nullopt;
        Json parsed = parsePeerJson({reinterpret_cast<const char*>(text->data()), text->size()});
        if (!parsed.is_object()) return std::nullopt;
        return parsed;
    }
    return decodeCompactInput(in);
}

}  // namespace kn::connect
