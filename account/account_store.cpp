#include "account/account_store.h"

#include <unicode/ucurr.h>
#include <unicode/uloc.h>

#include <mutex>

#include "account/account_services.h"
#include "platform/defaults/user_defaults.h"
#include "platform/log/log.h"

namespace kn {
namespace {

constexpr auto kDay = std::chrono::seconds(86400);

std::mutex& operatorMutex() {
    static std::mutex mutex;
    return mutex;
}
bool& operatorFlag() {
    static bool flag = false;
    return flag;
}

std::weak_ptr<AccountStore>& currentStore() {
    static std::weak_ptr<AccountStore> store;
    return store;
}

const Json* member(const Json* object, const char* key) {
    if (!object || !object->is_object()) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}
std::optional<std::string> textMember(const Json& object, const char* key) {
    auto* value = member(&object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}
bool boolMember(const Json& object, const char* key) {
    auto* value = member(&object, key);
    return value && value->is_boolean() && value->get<bool>();
}

// The currency of the user's locale; "CHF" when the locale names none.
std::string defaultCurrency() {
    UChar buffer[8] = {};
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = ucurr_forLocale(uloc_getDefault(), buffer, 8, &status);
    if (U_FAILURE(status) || length != 3) return "CHF";
    std::string code;
    for (int i = 0; i < 3; ++i) code.push_back(static_cast<char>(buffer[i]));
    return code;
}

}  // namespace

bool operatorLogging() {
    std::lock_guard lock(operatorMutex());
    return operatorFlag();
}

// ---- records ------------------------------------------------------------------------------------

std::optional<AccountStore::User> AccountStore::User::read(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    auto id = textMember(object, "id");
    auto email = textMember(object, "email");
    if (!id || !email) return std::nullopt;
    User user;
    user.id = *id;
    user.email = *email;
    user.name = textMember(object, "name").value_or("");
    user.admin = boolMember(object, "admin");
    user.isOperator = boolMember(object, "operator");
    auto blank = user.name.find(' ');
    auto first = textMember(object, "first_name");
    user.firstName = first ? *first : user.name.substr(0, blank);
    if (auto last = textMember(object, "last_name"))
        user.lastName = *last;
    else if (!first && blank != std::string::npos)
        user.lastName = user.name.substr(blank + 1);
    if (auto* passkeys = member(&object, "passkeys"); passkeys && passkeys->is_number())
        user.passkeys = static_cast<std::int64_t>(passkeys->get<double>());
    return user;
}

std::optional<AccountStore::Person> AccountStore::Person::read(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    auto id = textMember(object, "id");
    auto email = textMember(object, "email");
    if (!id || !email) return std::nullopt;
    return Person{*id, *email, textMember(object, "name").value_or("")};
}

std::optional<TeamVerification> TeamVerification::read(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    auto status = textMember(object, "status");
    if (!status) return std::nullopt;
    return TeamVerification{*status, textMember(object, "company").value_or(""),
                            textMember(object, "domain").value_or(""), boolMember(object, "active")};
}

// ---- the store ----------------------------------------------------------------------------------

AccountStore::AccountStore(bool observing) : observing_(observing), policy_(loadPolicy()) {}

AccountStore::~AccountStore() = default;

std::shared_ptr<AccountStore> AccountStore::make(bool observing) {
    std::shared_ptr<AccountStore> store(new AccountStore(observing));
    if (observing) store->start();
    return store;
}

std::shared_ptr<AccountStore> AccountStore::current() { return currentStore().lock(); }
void AccountStore::setCurrent(const std::shared_ptr<AccountStore>& store) { currentStore() = store; }

std::shared_ptr<AccountStore> AccountStore::fallback() {
    static std::shared_ptr<AccountStore> store = make(false);
    return store;
}

std::shared_ptr<AccountStore> AccountStore::currentOrFallback() {
    if (auto store = current()) return store;
    return fallback();
}

bool AccountStore::isOperator() {
    auto store = current();
    return store && store->user_ && store->user_->isOperator;
}

void AccountStore::start() {
    std::weak_ptr<AccountStore> weak = weak_from_this();
    hostRegistered_ = NotificationCenter::shared().observe(kHostRegisteredNotification, [weak](const Json&) {
        if (auto store = weak.lock()) store->registerHost();
    });
    if (accountToken()) {
        refresh();
    } else {
        accountRequest(Json{{"a", "status"}}, false, [weak](AccountAnswer answer) {
            auto store = weak.lock();
            if (!store || !answer) return;
            auto* setup = member(&*answer, "needsSetup");
            store->needsSetup_ = setup && setup->is_boolean() && setup->get<bool>();
            store->changed();
        });
    }
    refreshTimer_ = dispatch::RepeatingTimer(dispatch::mainQueue(), kDay, [weak] {
        if (auto store = weak.lock(); store && accountToken()) store->refresh();
    });
}

std::shared_ptr<void> AccountStore::observe(std::function<void()> closure) {
    int id = nextObserver_++;
    observers_[id] = std::move(closure);
    std::weak_ptr<AccountStore> weak = weak_from_this();
    return std::shared_ptr<void>(nullptr, [weak, id](void*) {
        if (auto store = weak.lock()) store->observers_.erase(id);
    });
}

void AccountStore::changed() {
    auto observers = observers_;
    for (auto& [id, closure] : observers)
        if (closure) closure();
}

void AccountStore::setUser(std::optional<User> user) {
    auto previous = std::move(user_);
    user_ = std::move(user);
    userChanged(previous);
    changed();
}

void AccountStore::setPolicy(std::optional<TeamPolicy> policy) {
    policy_ = std::move(policy);
    storePolicy(policy_);
    changed();
}

void AccountStore::setAccessRefusal(std::optional<std::string> text) {
    auto previous = std::move(accessRefusal_);
    accessRefusal_ = std::move(text);
    if (accessRefusal_ && accessRefusal_ != previous)
        log::write("account", "refused by the team's access rules: " + *accessRefusal_);
    changed();
}

void AccountStore::setSSORequired(std::optional<SSORequired> required) { ssoRequired_ = std::move(required); }

void AccountStore::userChanged(const std::optional<User>& previous) {
    if (auto current = AccountStore::current(); current && current.get() != this) return;
    {
        std::lock_guard lock(operatorMutex());
        operatorFlag() = user_ && user_->isOperator;
    }
    std::optional<std::string> before = previous ? std::optional(previous->id) : std::nullopt;
    std::optional<std::string> after = user_ ? std::optional(user_->id) : std::nullopt;
    if (before != after)
        dispatch::mainQueue().async([] {
            if (auto& refresh = accountServices().refreshLoginVault) refresh();
        });
}

void AccountStore::clearAccount() {
    setUser(std::nullopt);
    setPolicy(std::nullopt);
    setAccessRefusal(std::nullopt);
    billingOnServer_ = false;
    serverBilling_.reset();
    changed();
}

void AccountStore::storePolicy(const std::optional<TeamPolicy>& policy) {
    auto& defaults = accountDefaults();
    if (!policy)
        (void)defaults.remove("teamPolicy");
    else if (!defaults.set("teamPolicy", policy->toJson()))
        (void)defaults.remove("teamPolicy");
}

std::optional<TeamPolicy> AccountStore::loadPolicy() {
    auto value = accountDefaults().object("teamPolicy");
    if (!value) return std::nullopt;
    return TeamPolicy::fromJson(*value);
}

// ---- refresh ------------------------------------------------------------------------------------

void AccountStore::refresh(std::move_only_function<void()> completion) {
    if (!accountToken()) {
        if (completion) dispatch::mainQueue().async(std::move(completion));
        return;
    }
    std::weak_ptr<AccountStore> weak = weak_from_this();
    accountRequest(Json{{"a", "me"}}, true, [weak, completion = std::move(completion)](AccountAnswer answer) mutable {
        if (auto store = weak.lock()) store->applyRefresh(answer);
        if (completion) completion();
    });
}

void AccountStore::applyRefresh(const AccountAnswer& answer) {
    if (!answer) return;
    const Json* userObject = member(&*answer, "user");
    setUser(userObject ? User::read(*userObject) : std::nullopt);
    applyBilling(userObject);
    applyTeam(userObject);
    registerHost();
}

void AccountStore::applyBilling(const Json* userObject) {
    if (!userObject || !userObject->is_object() || userObject->empty() || !userObject->contains("increment")) return;
    const Json& object = *userObject;
    BillingDefaults billing;
    if (auto* rate = member(&object, "rate"); rate && rate->is_number()) billing.rate = rate->get<double>();
    billing.currency = textMember(object, "currency").value_or("CHF");
    auto* increment = member(&object, "increment");
    billing.increment = increment && increment->is_number() ? static_cast<std::int64_t>(increment->get<double>()) : 15;
    billingOnServer_ = true;
    serverBilling_ = billing;
    changed();

    auto& defaults = accountDefaults();
    if (!defaults.boolean("billingDefaultsUploaded")) {
        (void)defaults.set("billingDefaultsUploaded", true);
        // The technician's local values win once over an account that keeps no rate.
        if (!billing.rate && defaults.doubleValue("hourlyRate") > 0) {
            uploadBillingDefaults();
            return;
        }
    }
    (void)defaults.set("hourlyRate", billing.rate ? Json(*billing.rate) : Json(0));
    (void)defaults.set("currency", billing.currency);
    (void)defaults.set("billingIncrement", billing.increment);
}

void AccountStore::uploadBillingDefaults() {
    if (!accountToken() || !billingOnServer_) return;
    auto& defaults = accountDefaults();
    BillingDefaults local;
    if (double rate = defaults.doubleValue("hourlyRate"); rate > 0) local.rate = rate;
    local.currency = defaults.string("currency").value_or(defaultCurrency());
    local.increment = defaults.integer("billingIncrement");
    if (serverBilling_ && *serverBilling_ == local) return;
    serverBilling_ = local;
    Json body{{"a", "me_update"}, {"rate", local.rate ? Json(*local.rate) : Json(nullptr)},
              {"currency", local.currency}, {"increment", local.increment}};
    std::weak_ptr<AccountStore> weak = weak_from_this();
    accountRequest(std::move(body), true, [weak](AccountAnswer answer) {
        if (auto store = weak.lock(); store && !answer) store->serverBilling_.reset();  // the next call sends again
    });
}

void AccountStore::applyTeam(const Json* userObject) {
    if (!userObject) return;
    lastRefresh_ = dispatch::wallNow();
    const Json* team = member(userObject, "team");
    if (team && !team->is_object()) team = nullptr;
    const Json* verificationObject = member(team, "verification");
    auto verification = verificationObject ? TeamVerification::read(*verificationObject) : std::nullopt;
    if (verification != verification_) {
        verification_ = std::move(verification);
        changed();
    }
    const Json* policyObject = member(team, "policy");
    auto policy = TeamPolicy::parse(policyObject && policyObject->is_object() ? std::optional<Json>(*policyObject)
                                                                             : std::nullopt);
    if (policy == policy_) return;
    log::write("account", "team policy " + (policy ? policy->logText() : std::string("none")));
    setPolicy(std::move(policy));
    NotificationCenter::shared().post(kTeamPolicyChangedNotification);
}

void AccountStore::registerHost() {
    auto host = kn::registeredHost();
    if (!accountToken() || !host) return;
    accountRequest(Json{{"a", "register_host"}, {"host_id", host->id}, {"host_token", host->token}}, true,
                   [](AccountAnswer) {});
}

void AccountStore::saveTeamPolicy(bool aiSummaries, MessageCompletion completion) {
    std::weak_ptr<AccountStore> weak = weak_from_this();
    accountRequest(Json{{"a", "team_policy_save"}, {"ai_summaries", aiSummaries}}, true,
                   [weak, completion = std::move(completion)](AccountAnswer answer) mutable {
                       if (!answer) return completion(accountUserText(answer.error()));
                       auto store = weak.lock();
                       if (!store || !accountToken()) return completion(std::nullopt);
                       // The new policy arrives with the refresh.
                       store->refresh([completion = std::move(completion)]() mutable { completion(std::nullopt); });
                   });
}

void AccountStore::updateName(std::string firstName, std::string lastName, MessageCompletion completion) {
    std::weak_ptr<AccountStore> weak = weak_from_this();
    accountRequest(Json{{"a", "me_update"}, {"first_name", firstName}, {"last_name", lastName}}, true,
                   [weak, completion = std::move(completion)](AccountAnswer answer) mutable {
                       if (!answer) return completion(accountUserText(answer.error()));
                       if (auto store = weak.lock()) {
                           const Json* userObject = member(&*answer, "user");
                           if (auto user = userObject ? User::read(*userObject) : std::nullopt) store->setUser(std::move(user));
                           store->applyBilling(userObject);
                           store->applyTeam(userObject);
                           if (store->onNameChanged) store->onNameChanged();
                       }
                       completion(std::nullopt);
                   });
}

void AccountStore::systemDidWake() {
    if (accountToken() && dispatch::wallNow() - lastRefresh_ > kDay) refresh();
}

}  // namespace kn
