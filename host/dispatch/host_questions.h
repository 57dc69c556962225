#pragma once
// The questions put to the person at this computer for a technician: may the technician hear the
// microphone (answered within 30 s, or taken as no answer), and may they have the files of this
// computer. One question of each kind is open at a time; file questions of other sessions wait their
// turn in order. Main queue.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/dispatch/control_dispatcher.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

class HostQuestions {
public:
    struct Parts {
        std::function<std::vector<std::shared_ptr<ControlledSession>>()> sessions;
        // The organisation allows file transfer; empty: allowed.
        std::function<bool()> fileTransferAllowed;
        std::function<bool()> micOn;
        // The question panels with the technician's name; each answers yes or no once. Closing the
        // microphone question answers nothing. Empty: no panel, the question stays unanswered.
        std::function<void(const std::string& technician, std::function<void(bool)>)> showMicQuestion, showFilesQuestion;
        std::function<void()> closeMicQuestion;
        std::function<void(ControlledSession&)> sendCapabilities;
        // The customer's voice follows the sessions' wishes; the microphone goes on for a technician.
        std::function<void()> updateCustomerVoice;
        std::function<void(ControlledSession&)> requestMicrophoneOn;
        // Adds a text to the note of the session's log entry, once.
        std::function<void(const ControlledSession&, const std::string&)> noteOnce;
    };

    explicit HostQuestions(Parts parts) : parts_(std::move(parts)) {}
    ~HostQuestions() { *alive_ = false; }
    HostQuestions(const HostQuestions&) = delete;
    HostQuestions& operator=(const HostQuestions&) = delete;

    void askCustomerForMicrophone(ControlledSession& session);
    void micQuestionAnswered(bool allowed, const std::string& sessionID);
    void micQuestionTimedOut(const std::string& sessionID);

    // "ask-files", with the facts the dispatcher read for the session.
    void askFiles(ControlledSession& session, const ControlFacts& facts);
    void filesQuestionAnswered(bool allowed, const std::string& sessionID);
    void askNextForFiles();

    void install(ControlDispatcher& dispatcher);
    // The program sets its panels after the handlers exist.
    void setPanels(std::function<void(const std::string&, std::function<void(bool)>)> showMic,
                   std::function<void(const std::string&, std::function<void(bool)>)> showFiles, std::function<void()> closeMic) {
        parts_.showMicQuestion = std::move(showMic);
        parts_.showFilesQuestion = std::move(showFiles);
        parts_.closeMicQuestion = std::move(closeMic);
    }

    std::optional<std::string> micQuestionSession() const { return micQuestion_ ? std::optional(micQuestion_->first) : std::nullopt; }
    std::optional<std::string> filesQuestionSession() const { return filesQuestion_; }
    const std::vector<std::string>& filesWaiting() const { return filesWaiting_; }

    static constexpr auto kMicQuestionLimit = std::chrono::seconds(30);

private:
    std::shared_ptr<ControlledSession> live(const std::string& sessionID) const;
    void applyMicAnswer(const std::shared_ptr<ControlledSession>& session, std::optional<bool> allowed);
    void askFilesNow(ControlledSession& session);
    void applyFilesAnswer(ControlledSession& session, bool allowed);
    bool micOn() const { return parts_.micOn && parts_.micOn(); }

    Parts parts_;
    std::optional<std::pair<std::string, dispatch::WorkItem>> micQuestion_;
    std::optional<std::string> filesQuestion_;
    std::vector<std::string> filesWaiting_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kn
