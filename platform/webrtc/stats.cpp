// Statistics reports and the small value helpers of the public types.

#include "api/stats/rtc_stats_report.h"
#include "platform/webrtc/internal.h"

namespace kn::webrtc {
namespace {

using Member = ::webrtc::RTCStatsMemberInterface;

template <class T>
const T& valueOf(const Member& member) {
    return *member.cast_to<::webrtc::RTCStatsMember<T>>();
}

Json toJson(const Member& member) {
    switch (member.type()) {
        case Member::kBool: return valueOf<bool>(member);
        case Member::kInt32: return valueOf<int32_t>(member);
        case Member::kUint32: return valueOf<uint32_t>(member);
        case Member::kInt64: return valueOf<int64_t>(member);
        case Member::kUint64: return valueOf<uint64_t>(member);
        case Member::kDouble: return valueOf<double>(member);
        case Member::kString: return valueOf<std::string>(member);
        case Member::kSequenceBool: return valueOf<std::vector<bool>>(member);
        case Member::kSequenceInt32: return valueOf<std::vector<int32_t>>(member);
        case Member::kSequenceUint32: return valueOf<std::vector<uint32_t>>(member);
        case Member::kSequenceInt64: return valueOf<std::vector<int64_t>>(member);
        case Member::kSequenceUint64: return valueOf<std::vector<uint64_t>>(member);
        case Member::kSequenceDouble: return valueOf<std::vector<double>>(member);
        case Member::kSequenceString: return valueOf<std::vector<std::string>>(member);
        case Member::kMapStringUint64: return valueOf<std::map<std::string, uint64_t>>(member);
        case Member::kMapStringDouble: return valueOf<std::map<std::string, double>>(member);
    }
    return Json(member.ValueToString());
}

}  // namespace

StatsReport fromNative(const ::webrtc::RTCStatsReport& report) {
    StatsReport result;
    for (const auto& stats : report) {
        StatsEntry entry{stats.id(), stats.type(), stats.timestamp_us(), Json::object()};
        for (const Member* member : stats.Members()) {
            if (member->is_defined()) entry.values[member->name()] = toJson(*member);
        }
        result.entries.push_back(std::move(entry));
    }
    return result;
}

const char* sdpTypeText(SdpType type) {
    switch (type) {
        case SdpType::offer: return "offer";
        case SdpType::prAnswer: return "pranswer";
        case SdpType::answer: return "answer";
        case SdpType::rollback: return "rollback";
    }
    return "offer";
}

std::optional<SdpType> sdpTypeFromText(const std::string& text) {
    for (auto type : {SdpType::offer, SdpType::prAnswer, SdpType::answer, SdpType::rollback})
        if (text == sdpTypeText(type)) return type;
    return std::nullopt;
}

std::optional<std::string> StatsEntry::text(const std::string& key) const {
    auto found = values.find(key);
    if (found == values.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<double> StatsEntry::number(const std::string& key) const {
    auto found = values.find(key);
    if (found == values.end() || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

const StatsEntry* StatsReport::find(const std::string& id) const {
    for (const auto& entry : entries)
        if (entry.id == id) return &entry;
    return nullptr;
}

}  // namespace kn::webrtc
