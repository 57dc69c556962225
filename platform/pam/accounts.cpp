#include "platform/pam/accounts.h"

#include <dirent.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

namespace kn::pam {
namespace {

Account fromEntry(const passwd& entry) {
    std::string gecos = entry.pw_gecos ? entry.pw_gecos : "";
    return Account{entry.pw_name ? entry.pw_name : "", entry.pw_uid, gecos.substr(0, gecos.find(','))};
}

struct Conversation {
    const std::string* password;
};

int converse(int count, const pam_message** messages, pam_response** responses, void* data) {
    auto* conversation = static_cast<Conversation*>(data);
    auto* answers = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (!answers) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
            answers[i].resp = ::strdup(conversation->password->c_str());
            break;
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO:
            break;
        default:  // a question we cannot answer (a second factor, a user name): no pass
            for (int j = 0; j < i; ++j) {
                if (answers[j].resp) {
                    ::explicit_bzero(answers[j].resp, std::strlen(answers[j].resp));
                    std::free(answers[j].resp);
                }
            }
            std::free(answers);
            return PAM_CONV_ERR;
        }
    }
    *responses = answers;
    return PAM_SUCCESS;
}

class SystemAccounts final : public Accounts {
public:
    std::vector<Account> list() const override {
        std::lock_guard guard(mutex_);  // getpwent keeps one cursor for the process
        std::vector<Account> all;
        ::setpwent();
        while (passwd* entry = ::getpwent()) all.push_back(fromEntry(*entry));
        ::endpwent();
        return all;
    }

    std::optional<Account> byUid(uid_t uid) const override {
        passwd entry{}, *found = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
        return fromEntry(entry);
    }

    std::optional<Account> byName(const std::string& name) const override {
        passwd entry{}, *found = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
            return std::nullopt;
        return fromEntry(entry);
    }

    bool verifyPassword(const std::string& name, const std::string& password) const override {
        if (password.empty() || name.empty()) return false;
        Conversation conversation{&password};
        pam_conv conv{converse, &conversation};
        pam_handle_t* handle = nullptr;
        if (::pam_start("kestrelon", name.c_str(), &conv, &handle) != PAM_SUCCESS) return false;
        int rc = ::pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
        if (rc == PAM_SUCCESS) rc = ::pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
        ::pam_end(handle, rc);
        return rc == PAM_SUCCESS;
    }

    bool hasLoginSession(uid_t uid) const override {
        struct stat facts{};
        return ::stat(("/run/systemd/users/" + std::to_string(uid)).c_str(), &facts) == 0;
    }

    bool runsProgram(uid_t uid, std::string_view program) const override {
        DIR* proc = ::opendir("/proc");
        if (!proc) return false;
        bool found = false;
        while (dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            long pid = std::strtol(entry->d_name, &end, 10);
            if (pid <= 0 || *end != '\0') continue;
            std::string base = std::string("/proc/") + entry->d_name;
            struct stat facts{};
            if (::stat(base.c_str(), &facts) != 0 || facts.st_uid != uid) continue;
            std::ifstream comm(base + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == program) {
                found = true;
                break;
            }
        }
        ::closedir(proc);
        return found;
    }

private:
    mutable std::mutex mutex_;
};

}  // namespace

Accounts& systemAccounts() {
    static SystemAccounts accounts;
    return accounts;
}

}  // namespace kn::pam
