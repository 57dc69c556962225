#pragma once
// The technicians' terminal messages over the controller's real shells: a HostShell is one of the
// controller's HostTerminals, and opening, joining, taking over and letting go keep the controller's own
// bookkeeping (its sessions' terminals, the parked groups, the terminal list) in step. Main queue only.

#include <memory>

#include "host/controller/host_terminal.h"
#include "host/dispatch/terminal_messages.h"

namespace kn {

class HostController;

class ControllerShell : public HostShell {
public:
    // The controller is read as HostController::current() at each call: none, and the shell stands alone.
    explicit ControllerShell(std::shared_ptr<HostTerminal> terminal) : terminal_(std::move(terminal)) {}

    const std::string& key() const override { return terminal_->key; }
    const std::string& ownerID() const override { return terminal_->ownerID; }
    const std::string& ownerName() const override { return terminal_->ownerName; }
    void close() override;
    void addGuest(const std::string& sessionID, const std::string& key, const std::string& name, int cols,
                  int rows) override;
    bool removeGuest(const std::string& sessionID) override;
    bool setGuestSize(const std::string& sessionID, int cols, int rows) override {
        return terminal_->setGuestSize(sessionID, cols, rows);
    }
    void setOwnSize(int cols, int rows) override {
        terminal_->ownColumns = cols;
        terminal_->ownRows = rows;
    }
    void updateSize() override { terminal_->updateSize(); }
    // No output is kept for a technician who comes back: the screen starts clean with what comes next.
    Resumed resume(std::optional<std::int64_t> position) override;
    // The shell's output is not paced by acknowledgements here.
    void acknowledge(std::int64_t) override {}
    void write(const crypto::Bytes& bytes) override {
        terminal_->write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    std::string currentDirectory() override;

    const std::shared_ptr<HostTerminal>& terminal() const { return terminal_; }

private:
    std::shared_ptr<HostTerminal> terminal_;
};

// The terminal messages' parts over the current controller's shells.
TerminalMessages::Parts controllerTerminalParts();

}  // namespace kn
