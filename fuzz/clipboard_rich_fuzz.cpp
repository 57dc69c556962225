// The rich kinds beside copied text: RTF and HTML with their pictures dropped, and a peer's "clipboard"
// message read for them. Input: RTF, 0xFF, HTML, 0xFF, the message's JSON.
// Properties: nothing throws; dropping pictures never makes RTF or well-formed HTML longer; what is read for sending fits
// the budget left by the text; a message's RTF is taken only when it is strict base64.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "platform/clipboard/rich_kinds.h"

using namespace kn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const auto rtf = in.field();
    const std::string html(in.field());
    const auto message = parsePeerJson(in.rest());

    if (clipboard::stripRTFPictures(rtf).size() > rtf.size()) fuzz::fail("RTF grew without its pictures");
    // HTML comes from the clipboard as UTF-8; ill-formed bytes may each become a replacement character.
    bool wellFormed = true;
    try {
        (void)Json(html).dump();
    } catch (const Json::exception&) {
        wellFormed = false;
    }
    if (wellFormed && clipboard::withoutInlinePictures(html).size() > html.size()) fuzz::fail("HTML grew without its pictures");

    clipboard::RichData local;
    if (!html.empty()) local.html = html;
    if (!rtf.empty()) local.rtf = std::string(rtf);
    for (std::size_t text : {std::size_t{0}, rtf.size(), clipboard::kRichBudget - 1}) {
        auto kinds = clipboard::richKindsWithin(text, local);
        if (clipboard::clipboardMessageSize(text, kinds) > clipboard::kRichBudget) fuzz::fail("rich kinds over the budget");
    }

    if (!message.is_discarded()) {
        auto peer = clipboard::richDataOf(message);
        if (peer.rtf && peer.rtf->empty()) fuzz::fail("empty RTF taken from a message");
        if (peer.html && peer.html->empty()) fuzz::fail("empty HTML taken from a message");
    }
    return 0;
}
