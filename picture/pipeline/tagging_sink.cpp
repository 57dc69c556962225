#include "picture/pipeline/tagging_sink.h"

namespace kn {

TaggingSink::TaggingSink(std::shared_ptr<webrtc::VideoSource> source) : source_(std::move(source)) {}

void TaggingSink::setTagName(std::optional<std::string> name) {
    std::lock_guard guard(lock_);
    tagName_ = std::move(name);
}

std::optional<std::string> TaggingSink::tagName() const {
    std::lock_guard guard(lock_);
    return tagName_;
}

Result<void> TaggingSink::deliver(webrtc::VideoFrame frame) {
    if (!source_) return failure("a tagging sink without a source");
    if (auto name = tagName()) frame.pictureName = std::move(name);
    return source_->push(frame);
}

}  // namespace kn
