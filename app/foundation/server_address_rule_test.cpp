#include "app/foundation/server_address_rule.h"

#include <gtest/gtest.h>

#include <vector>

namespace kn {
namespace {

TEST(ServerAddressRule, HttpsAnywhereHttpOnlyOnThisComputer) {
    struct Case {
        const char* address;
        bool permitted;
    };
    for (auto& c : std::vector<Case>{{"https://api.example/account.php", true},
                                     {"HTTPS://support.example.com:8443/base", true},
                                     {"https://[2001:db8::5]/", true},
                                     {"http://127.0.0.1:8780/account.php", true},
                                     {"http://127.8.9.10/account.php", true},
                                     {"http://[::1]:80/account.php", true},
                                     {"http://localhost/account.php", true},
                                     {"http://LOCALHOST", true},
                                     {"http://api.example/account.php", false},
                                     {"http://128.0.0.1/account.php", false},
                                     {"http://localhost.example/account.php", false},
                                     {"http://127.0.0.1.example.com", false},
                                     {"http://127.0.0.1@evil.com", false},
                                     {"http://127.1", false},
                                     {"http://[::ffff:7f00:1]", false},
                                     {"ftp://127.0.0.1/account.php", false},
                                     {"ws://127.0.0.1", false},
                                     {"https:///account.php", false},
                                     {"https://", false},
                                     {"https://exa mple.com", false},
                                     {"support.example.com", false}}) {
        EXPECT_EQ(isPermittedServerAddress(c.address), c.permitted) << c.address;
    }
}

}  // namespace
}  // namespace kn
