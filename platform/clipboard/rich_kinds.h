#pragma once
// The richer forms of copied text that travel beside it in a "clipboard" message: HTML as a string and
// RTF as base64. Reading keeps both within a budget shared with the text (inline pictures are dropped
// first when they do not fit); writing takes them from a peer's message only when they are well formed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/json.h"

namespace kn::clipboard {

// Text and rich kinds together, in UTF-8 bytes, are read up to this.
inline constexpr std::size_t kRichBudget = 500'000;

// Rich kinds as the clipboard holds them: HTML text and RTF bytes.
struct RichData {
    std::optional<std::string> html;
    std::optional<std::string> rtf;
    bool empty() const { return !html && !rtf; }
};

// The rich kinds of a "clipboard" message ("html", "rtf" in base64) that fit beside a text of
// `textBytes` UTF-8 bytes: nothing when the text alone fills the budget; HTML without its inline data
// pictures when it is too big with them, left out when still too big; RTF likewise without its
// pictures. An object, possibly empty.
Json richKindsWithin(std::size_t textBytes, const RichData& data);

// HTML without the pictures written into it as data URLs (img tags and CSS url() values).
std::string withoutInlinePictures(const std::string& html);

// RTF without its picture and object groups; control words (and the bytes of "\bin") pass unchanged.
std::string stripRTFPictures(std::string_view rtf);

// The rich kinds a peer's "clipboard" message carries: "html" when a non-empty string, "rtf" when a
// string of strict base64 that decodes to bytes. Anything else is left out.
RichData richDataOf(const Json& message);

// The UTF-8 bytes of the text and of every string value of the rich kinds.
std::size_t clipboardMessageSize(std::size_t textBytes, const Json& rich);

}  // namespace kn::clipboard
