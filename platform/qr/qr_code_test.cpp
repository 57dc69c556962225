#include "platform/qr/qr_code.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace kn::qr {
namespace {

// Read back by zbarimg, the outside decoder.
TEST(QrCode, ZbarReadsTheTextBack) {
    std::string link = "otpauth://totp/Kestrelon:123%20456%20789?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
                       "&issuer=Kestrelon&digits=6&period=30";
    auto symbol = encode(link);
    ASSERT_TRUE(symbol);
    EXPECT_GT(symbol->size, 20);
    auto path = std::filesystem::temp_directory_path() / ("kn-qr-" + std::to_string(::getpid()) + ".pgm");
    std::ofstream(path, std::ios::binary) << pgm(*symbol, 8);
    std::string command = "zbarimg --quiet --raw " + path.string() + " 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_TRUE(p);
    std::string read;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p)) read += buffer;
    pclose(p);
    std::filesystem::remove(path);
    ASSERT_FALSE(read.empty()) << "zbarimg is missing or read nothing";
    EXPECT_EQ(read, link + "\n");
}

TEST(QrCode, TooLongATextIsAnError) { EXPECT_FALSE(encode(std::string(8000, 'x'))); }

}  // namespace
}  // namespace kn::qr
