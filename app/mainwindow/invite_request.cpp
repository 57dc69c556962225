#include "app/mainwindow/invite_request.h"

#include "account/account_store.h"
#include "app/foundation/feature_usage.h"
#include "platform/net/url.h"
#include "viewer/viewer_controller.h"

namespace kn {

Json inviteProfile(const TechnicianProfile& profile, std::optional<std::string> portraitBase64) {
    Json object = {{"name", profile.name},   {"company", profile.company}, {"phone", profile.phone},
                   {"email", profile.email}, {"website", profile.web}};
    if (portraitBase64 && !portraitBase64->empty()) object["portrait"] = *portraitBase64;
    return object;
}

void createInvite(AccountStore& account, Json profile,
                  std::function<void(std::expected<std::string, std::string>)> completion) {
    countFeature(Feature::inviteCustomerLink);
    Json body = {{"a", "invite_create"}, {"profile", std::move(profile)}};
    account.accountRequest(std::move(body), true, std::nullopt, 20,
                           [completion = std::move(completion)](AccountAnswer answer) {
                               if (!answer) {
                                   completion(std::unexpected(answer.error().message));
                                   return;
                               }
                               auto url = answer->find("url");
                               if (url == answer->end() || !url->is_string() || url->get<std::string>().empty()) {
                                   completion(std::unexpected(std::string("The server sent no invitation link.")));
                                   return;
                               }
                               completion(url->get<std::string>());
                           });
}

std::string inviteValidityLine(std::string_view name, std::string_view company) {
    std::string line = "Valid for 30 days and for several customers. You appear as ";
    line += name.empty() ? std::string_view("your account") : name;
    if (!company.empty()) line += " (" + std::string(company) + ")";
    return line + ".";
}

std::optional<std::string> inviteMailAddress(std::string_view link, std::string_view name) {
    if (link.empty()) return std::nullopt;
    std::string letter = "Hello,\n\nto let me help you on your computer, please click this link:\n\n";
    letter += link;
    letter += "\n\nKestrelon opens (or you can download it there), and you decide whether I may help this time "
              "only or whenever needed.\n\nKind regards\n";
    letter += name;
    return "mailto:?subject=" + net::percentEncode("Remote support") + "&body=" + net::percentEncode(letter);
}

}  // namespace kn
