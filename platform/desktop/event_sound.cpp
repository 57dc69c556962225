// One libcanberra context for the process, made on first use; libcanberra plays on its own thread.

#include "platform/desktop/event_sound.h"

#include <canberra.h>

#include <mutex>

#include "platform/log/log.h"

namespace kn::desktop {

bool playEventSound(const std::string& eventID, const std::string& description) {
    static std::mutex lock;
    static ca_context* context = nullptr;
    static bool failed = false;
    std::lock_guard guard(lock);
    if (failed) return false;
    if (!context) {
        if (ca_context_create(&context) != CA_SUCCESS) {
            context = nullptr;
            failed = true;
            log::write("sound", "the desktop's event sounds cannot be played here");
            return false;
        }
        ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Kestrelon", CA_PROP_APPLICATION_ID,
                                "kestrelon", nullptr);
    }
    return ca_context_play(context, 0, CA_PROP_EVENT_ID, eventID.c_str(), CA_PROP_EVENT_DESCRIPTION,
                           description.c_str(), nullptr) == CA_SUCCESS;
}

}  // namespace kn::desktop
