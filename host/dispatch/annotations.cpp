#include "host/dispatch/annotations.h"

#include <algorithm>
#include <cmath>

namespace kn {

namespace {

bool isColor(const std::string& text) {
    return text.size() == 7 && text[0] == '#' &&
           std::all_of(text.begin() + 1, text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

namespace hostside {

bool AnnotationModel::remove(const std::string& id) {
    auto it = std::find_if(strokes_.begin(), strokes_.end(), [&](auto& s) { return s.id == id; });
    if (it == strokes_.end()) return false;
    totalPoints_ -= it->points.size();
    strokes_.erase(it);
    return true;
}

bool AnnotationModel::applyHostMessage(const Json& message) {
    if (!message.is_object()) return false;
    auto t = message.find("t");
    const std::string type = t != message.end() && t->is_string() ? t->get<std::string>() : std::string();
    if (type == "draw-clear") {
        bool had = !strokes_.empty();
        strokes_.clear();
        totalPoints_ = 0;
        return had;
    }
    if (type == "draw-remove") {
        auto ids = message.find("ids");
        if (ids == message.end() || !ids->is_array()) return false;
        bool changed = false;
        for (const auto& id : *ids)
            if (id.is_string()) changed |= remove(id.get<std::string>());
        return changed;
    }
    if (type != "draw") return false;
    auto id = message.find("id");
    auto pts = message.find("pts");
    if (id == message.end() || !id->is_string() || id->get_ref<const std::string&>().empty() ||
        id->get_ref<const std::string&>().size() > kMaxID || pts == message.end() || !pts->is_array())
        return false;
    const auto& key = id->get_ref<const std::string&>();
    auto stroke = std::find_if(strokes_.begin(), strokes_.end(), [&](auto& s) { return s.id == key; });
    if (stroke == strokes_.end()) {
        // The oldest strokes make room for new ones.
        if (strokes_.size() == kMaxStrokes) remove(strokes_.front().id);
        strokes_.push_back({key, {}, "#ff3b30", false, false});
        stroke = strokes_.end() - 1;
    }
    if (stroke->finished) return false;
    for (const auto& p : *pts) {
        if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number()) continue;
        double x = p[0].get<double>(), y = p[1].get<double>();
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        if (stroke->points.size() == kMaxPoints || totalPoints_ == kMaxTotalPoints) break;
        stroke->points.push_back({std::clamp(x, -1.0, 2.0), std::clamp(y, -1.0, 2.0)});
        ++totalPoints_;
    }
    if (auto color = message.find("color"); color != message.end() && color->is_string() && isColor(*color))
        stroke->color = color->get<std::string>();
    stroke->fades = message.value("fade", Json(false)) == Json(true);
    stroke->finished = message.value("end", Json(false)) == Json(true);
    return true;
}

}  // namespace hostside

void Annotations::handle(const Json& message) {
    if (overlay_ && parts_.capturedBounds) overlay_->setFrame(parts_.capturedBounds());
    if (!model_.applyHostMessage(message)) return;
    if (overlay_) overlay_->show(model_.strokes());
    // A finished stroke that fades goes a moment later.
    if (message.value("t", "") != "draw" || message.value("end", Json()) != Json(true) || message.value("fade", Json()) != Json(true))
        return;
    std::weak_ptr<bool> alive = alive_;
    dispatch::mainQueue().asyncAfter(kFadeAfter, [this, alive, stroke = message["id"].get<std::string>()] {
        if (alive.expired() || !model_.remove(stroke)) return;
        if (overlay_) overlay_->show(model_.strokes());
    });
}

void Annotations::install(ControlDispatcher& dispatcher) {
    for (const char* type : {"draw", "draw-clear", "draw-remove"})
        dispatcher.on(type, [this](const ControlCall& c) { handle(*c.message); });
}

}  // namespace kn
