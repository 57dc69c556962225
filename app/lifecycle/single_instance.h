#pragma once
// One running copy per user. A second start hands its documents and links to the running copy
// through the user's private socket and ends; the running copy brings its main window forward and
// opens them. Only connections of the same user are heard.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/localsocket/local_socket.h"

namespace kn {

class SingleInstance {
public:
    enum class Outcome {
        running,     // this process is the running copy and listens for later starts
        handedOver,  // another copy runs and took the items: this process should end
        alone,       // no socket could be used: this process runs without hearing later starts
    };

    // The items a later start handed over, on the main queue.
    using Receiver = std::function<void(std::vector<std::string> items)>;

    explicit SingleInstance(std::filesystem::path socketPath);
    ~SingleInstance();

    // The socket in this user's private socket folder.
    static Result<std::filesystem::path> defaultSocketPath();

    Outcome claim(const std::vector<std::string>& items, Receiver receiver);

private:
    void serve(localsocket::Connection connection);

    std::filesystem::path path_;
    std::shared_ptr<dispatch::Queue> queue_;
    std::unique_ptr<localsocket::Listener> listener_;
    std::shared_ptr<Receiver> receiver_;
};

}  // namespace kn
