#pragma once
// The print requests of the technicians, one at a time: the next waiting job is shown to the person
// here once none is shown; a job whose PDF can't be opened is dropped (answered as not printed) and the
// next one follows. When the person agrees, the PDF goes to the default printer on a worker queue, and
// the job's answer says whether it was printed and where. Main queue.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/dispatch/dropped_files.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

class PrintQueue : public PrintRequests, public std::enable_shared_from_this<PrintQueue> {
public:
    struct Parts {
        // Asks the person here whether to print the job; the answer comes once, on the main queue.
        // Empty: nobody can be asked, so nothing is printed.
        std::function<void(const Job&, std::function<void(bool print)>)> ask;
        // Prints the PDF under its title (blocking, on the print queue); answers the printer's name.
        std::function<Result<std::string>(const std::filesystem::path&, const std::string& title)> print;
    };
    explicit PrintQueue(Parts parts);
    // The system's printing: the default printer of the print system, asked through `ask`.
    static std::shared_ptr<PrintQueue> system(std::function<void(const Job&, std::function<void(bool)>)> ask);

    void enqueue(Job job) override;
    std::size_t waiting() const { return waiting_.size(); }
    bool showing() const { return shown_.has_value(); }

private:
    void showNext();
    void answered(bool print);
    void finish(bool printed, std::optional<std::string> printer);

    Parts parts_;
    std::deque<Job> waiting_;
    std::optional<Job> shown_;
    std::shared_ptr<dispatch::Queue> printQueue_;
};

}  // namespace kn
