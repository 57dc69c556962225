#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace {

std::string readAll(const std::string& relative) {
    std::ifstream in(std::string(KN_SOURCE_DIR) + "/" + relative);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Packaging, DesktopEntryOpensLinksAndTheThreeDocumentKinds) {
    std::map<std::string, std::string> entry;
    std::istringstream lines(readAll("packaging/kestrelon.desktop"));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "[Desktop Entry]");
    while (std::getline(lines, line))
        if (auto eq = line.find('='); eq != std::string::npos) entry[line.substr(0, eq)] = line.substr(eq + 1);
    EXPECT_EQ(entry["Type"], "Application");
    EXPECT_EQ(entry["Exec"], "kestrelon %U");  // URLs, so links and files arrive alike
    EXPECT_EQ(entry["MimeType"], "x-scheme-handler/kestrelon;application/x-kestrelon-settings;"
                                 "application/x-kestrelon-scripts;application/x-kestrelon-devices;");
}

TEST(Packaging, DocumentKindsMatchTheirExtensionsWithTheRightCase) {
    auto xml = readAll("packaging/kestrelon-mime.xml");
    struct Kind {
        const char* type;
        const char* glob;
    };
    for (auto [type, glob] : {Kind{"application/x-kestrelon-settings", R"(<glob pattern="\*\.kestrelonsettings" case-sensitive="true"/>)"},
                              Kind{"application/x-kestrelon-scripts", R"(<glob pattern="\*\.kestrelonscripts" case-sensitive="true"/>)"},
                              Kind{"application/x-kestrelon-devices", R"(<glob pattern="\*\.kestrelondevices"/>)"}}) {
        std::regex block(std::string("<mime-type type=\"") + type + "\">[^]*?" + glob + "[^]*?</mime-type>");
        EXPECT_TRUE(std::regex_search(xml, block)) << type;
    }
}

TEST(Packaging, SocketFoldersBelongToRoot) {
    auto conf = readAll("packaging/tmpfiles.d/kestrelon.conf");
    EXPECT_NE(conf.find("d /run/kestrelon 0755 root root -"), std::string::npos);
    EXPECT_NE(conf.find("d /run/kestrelon/sessions 1777 root root -"), std::string::npos);
}

}  // namespace
