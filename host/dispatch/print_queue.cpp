#include "host/dispatch/print_queue.h"

#include <fmt/format.h>

#include <fstream>

#include "platform/log/log.h"
#include "platform/print/printer.h"

namespace kn {

namespace {
// A PDF opens when it can be read and starts as one.
bool opens(const std::filesystem::path& pdf) {
    std::ifstream in(pdf, std::ios::binary);
    char head[5] = {};
    return in.read(head, sizeof head) && std::string_view(head, sizeof head) == "%PDF-";
}
}  // namespace

PrintQueue::PrintQueue(Parts parts) : parts_(std::move(parts)), printQueue_(dispatch::makeSerialQueue("print")) {}

std::shared_ptr<PrintQueue> PrintQueue::system(std::function<void(const Job&, std::function<void(bool)>)> ask) {
    return std::make_shared<PrintQueue>(Parts{
        std::move(ask), [](const std::filesystem::path& pdf, const std::string& title) { return print::printFile(pdf, title); }});
}

void PrintQueue::enqueue(Job job) {
    waiting_.push_back(std::move(job));
    showNext();
}

void PrintQueue::showNext() {
    while (!shown_ && !waiting_.empty()) {
        Job job = std::move(waiting_.front());
        waiting_.pop_front();
        if (!opens(job.pdf)) {
            log::write("host", fmt::format("print job \u201C{}\u201D dropped: its PDF can't be opened", job.title));
            if (job.answer) job.answer(false, std::nullopt);
            continue;
        }
        shown_ = std::move(job);
        if (!parts_.ask) return answered(false);
        std::weak_ptr<PrintQueue> weak = weak_from_this();
        auto once = std::make_shared<bool>(false);
        parts_.ask(*shown_, [weak, once](bool print) {
            auto self = weak.lock();
            if (!self || std::exchange(*once, true)) return;
            self->answered(print);
        });
    }
}

void PrintQueue::answered(bool print) {
    if (!shown_) return;
    if (!print || !parts_.print) return finish(false, std::nullopt);
    std::weak_ptr<PrintQueue> weak = weak_from_this();
    printQueue_->async([weak, print = parts_.print, pdf = shown_->pdf, title = shown_->title] {
        auto result = print(pdf, title);
        dispatch::mainQueue().async([weak, result = std::move(result), title] {
            auto self = weak.lock();
            if (!self) return;
            if (!result) log::write("host", fmt::format("print job \u201C{}\u201D not printed: {}", title, result.error().message));
            self->finish(result.has_value(), result ? std::optional<std::string>(*result) : std::nullopt);
        });
    });
}

void PrintQueue::finish(bool printed, std::optional<std::string> printer) {
    auto job = std::move(*shown_);
    shown_.reset();
    if (job.answer) job.answer(printed, std::move(printer));
    showNext();
}

}  // namespace kn
