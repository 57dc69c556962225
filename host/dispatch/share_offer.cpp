#include "host/dispatch/share_offer.h"

#include "platform/log/log.h"
#include "platform/notify/notification_center.h"

namespace kn {

void ShareOffer::offer(const std::string& id, const std::string& token, const std::string& name) {
    if (!parts_.ask) {
        log::write("host", "a technician offered to show their screen, and no one can be asked here");
        return;
    }
    parts_.ask(name, [post = parts_.post, id, token](bool watch) {
        if (!watch) return;
        Json info{{"id", id}, {"token", token}};
        if (post) post(kNotification, info);
        else NotificationCenter::shared().post(kNotification, info);
    });
}

void ShareOffer::install(ControlDispatcher& dispatcher) {
    // The dispatcher fills in the session technician's name when the offer names none.
    dispatcher.on("switch-sides", [this](const ControlCall& c) {
        offer(*c.values.string("id"), *c.values.string("token"), c.values.string("name").value_or(c.session->technician.name));
    });
}

}  // namespace kn
