#include "platform/clipboard/rich_kinds.h"

#include <algorithm>

#include "platform/crypto/base64.h"
#include "platform/text/patterns.h"

namespace kn::clipboard {

namespace {

bool isLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// From a backslash at `i`: the index just past its control word (or symbol), with the bytes of "\bin".
std::size_t skipControlWord(std::string_view rtf, std::size_t i) {
    const std::size_t n = rtf.size();
    if (i + 1 >= n) return n;  // a backslash as the last byte ends the data
    if (!isLetter(static_cast<unsigned char>(rtf[i + 1]))) return i + 2;
    std::size_t j = i + 1;
    while (j < n && isLetter(static_cast<unsigned char>(rtf[j]))) ++j;
    const std::string_view word = rtf.substr(i + 1, j - i - 1);
    bool negative = false;
    if (j < n && rtf[j] == '-') {
        negative = true;
        ++j;
    }
    std::size_t parameter = 0;
    bool huge = false;
    while (j < n && isDigit(static_cast<unsigned char>(rtf[j]))) {
        if (parameter > n) huge = true;  // past the data in any case; no overflow
        else parameter = parameter * 10 + static_cast<std::size_t>(rtf[j] - '0');
        ++j;
    }
    if (j < n && rtf[j] == ' ') ++j;
    if (word == "bin" && !negative) {
        if (huge || parameter > n - j) return n;
        j += parameter;
    }
    return j;
}

bool isPictureGroup(std::string_view rtf, std::size_t brace) {
    std::size_t i = brace + 1;
    while (i < rtf.size() && (rtf[i] == ' ' || rtf[i] == '\r' || rtf[i] == '\n')) ++i;
    for (std::string_view word : {"\\pict", "\\*\\shppict", "\\nonshppict", "\\object"}) {
        if (rtf.substr(i, word.size()) != word) continue;
        const std::size_t after = i + word.size();
        if (after >= rtf.size() || !isLetter(static_cast<unsigned char>(rtf[after]))) return true;
    }
    return false;
}

// From an opening brace: the index just past the brace that closes its group (the end when none does).
std::size_t skipGroup(std::string_view rtf, std::size_t i) {
    std::size_t depth = 0;
    while (i < rtf.size()) {
        const char c = rtf[i];
        if (c == '\\') {
            i = skipControlWord(rtf, i);
            continue;
        }
        ++i;
        if (c == '{') ++depth;
        else if (c == '}' && --depth == 0) return i;
    }
    return rtf.size();
}

std::size_t base64Length(std::size_t bytes) { return 4 * ((bytes + 2) / 3); }

}  // namespace

std::string stripRTFPictures(std::string_view rtf) {
    std::string out;
    out.reserve(std::min<std::size_t>(rtf.size(), 1 << 20));
    std::size_t i = 0;
    while (i < rtf.size()) {
        const char c = rtf[i];
        if (c == '{' && isPictureGroup(rtf, i)) {
            i = skipGroup(rtf, i);
        } else if (c == '\\') {
            const std::size_t end = skipControlWord(rtf, i);
            out.append(rtf.substr(i, end - i));
            i = end;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

std::string withoutInlinePictures(const std::string& html) {
    auto text = text::replaceAll(html, R"((?i)<img\s(?:[^>]*?\s)?src\s*=\s*["']?\s*data:[^>]*>)", "");
    return text::replaceAll(text, R"((?i)url\(\s*["']?\s*data:[^)]*\))", "none");
}

Json richKindsWithin(std::size_t textBytes, const RichData& data) {
    Json kinds = Json::object();
    if (textBytes >= kRichBudget) return kinds;
    std::size_t budget = kRichBudget - textBytes;
    if (data.html && !data.html->empty()) {
        std::string html = *data.html;
        if (html.size() > budget) html = withoutInlinePictures(html);
        if (html.size() <= budget) {
            budget -= html.size();
            kinds["html"] = std::move(html);
        }
    }
    if (data.rtf && !data.rtf->empty()) {
        std::string stripped;
        std::string_view rtf = *data.rtf;
        if (base64Length(rtf.size()) > budget) {
            stripped = stripRTFPictures(rtf);
            rtf = stripped;
        }
        if (base64Length(rtf.size()) <= budget)
            kinds["rtf"] = crypto::base64Encode(crypto::bytesOf(rtf));
    }
    return kinds;
}

RichData richDataOf(const Json& message) {
    RichData data;
    if (!message.is_object()) return data;
    if (auto it = message.find("html"); it != message.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        data.html = it->get<std::string>();
    if (auto it = message.find("rtf"); it != message.end() && it->is_string()) {
        auto bytes = crypto::base64Decode(it->get_ref<const std::string&>());
        if (bytes && !bytes->empty()) data.rtf = std::string(bytes->begin(), bytes->end());
    }
    return data;
}

std::size_t clipboardMessageSize(std::size_t textBytes, const Json& rich) {
    std::size_t size = textBytes;
    if (rich.is_object())
        for (auto& [key, value] : rich.items())
            if (value.is_string()) size += value.get_ref<const std::string&>().size();
    return size;
}

}  // namespace kn::clipboard
