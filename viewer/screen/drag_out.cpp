#include "viewer/screen/drag_out.h"

namespace kn {

std::optional<std::string> promisedName(const std::string& remotePath) {
    std::string path = remotePath;
    while (path.size() > 1 && path.back() == '/') path.pop_back();  // "/Users/ann/Folder/" names "Folder"
    const auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    return name;
}

DragOut::Step DragOut::moved(bool inside, bool filesRefused) {
    Step step;
    if (filesRefused || inside) return step;
    switch (state_) {
        case State::idle:
            state_ = State::asking;
            step.ask = true;
            break;
        case State::ready:
            state_ = State::dragging;
            step.start = std::move(files_);
            files_.clear();
            break;
        case State::asking:
        case State::none:
        case State::dragging: break;
    }
    return step;
}

void DragOut::answered(const std::vector<RemoteDragFile>& files) {
    if (state_ != State::asking) return;  // a late answer: the press it was for is over
    files_.clear();
    for (const auto& f : files)
        if (promisedName(f.path)) files_.push_back(f);
    state_ = files_.empty() ? State::none : State::ready;
}

}  // namespace kn
