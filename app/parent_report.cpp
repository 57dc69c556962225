#include "app/parent_report.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "app/lifecycle/kestrelon_app.h"
#include "host/controller/host_controller.h"
#include "platform/process/parent_pipe.h"

namespace kn {

void reportAccessToParent(KestrelonApp& app) {
    std::shared_ptr<process::ParentPipe> pipe = process::ParentPipe::take(kReportPipeVariable);
    if (!pipe) return;
    app.steps.makeHostController = [pipe, previous = std::move(app.steps.makeHostController)] {
        if (previous) previous();
        auto* host = HostController::current();
        if (!host) return;
        auto report = [pipe, last = std::string()]() mutable {
            auto* h = HostController::current();
            if (!h || h->status != HostController::Status::online || h->id.empty()) return;
            auto line = nlohmann::json{{"id", h->id}, {"password", h->quickPassword}}.dump();
            if (line == last) return;
            if (pipe->writeLine(line)) last = std::move(line);
        };
        // The main view chains itself the same way: whoever comes second keeps the first.
        host->onChange = [report, previous = std::move(host->onChange)]() mutable {
            if (previous) previous();
            report();
        };
        report();
    };
}

}  // namespace kn
