// Printing against a print scheduler of the test's own.

#include "platform/print/printer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/private_cupsd.h"

namespace kn::print {
namespace {

TEST(Printer, APdfLandsInTheDefaultQueue) {
    testing::PrivateCupsd cupsd;
    if (!cupsd.ready()) GTEST_SKIP() << "no private print scheduler: " << cupsd.why();
    EXPECT_EQ(defaultPrinter(cupsd.server()), "printer");

    auto pdf = std::filesystem::temp_directory_path() / ("kn-print-" + std::to_string(::getpid()) + ".pdf");
    const std::string body = "%PDF-1.4\n% a page\n%%EOF\n";
    std::ofstream(pdf, std::ios::binary) << body;
    auto printed = printFile(pdf, "Invoice", cupsd.server());
    ASSERT_TRUE(printed) << printed.error().message;
    EXPECT_EQ(*printed, "printer");
    ASSERT_TRUE(cupsd.waitForOutput(body.size()));
    EXPECT_EQ(cupsd.printed(), body);
    std::filesystem::remove(pdf);
}

TEST(Printer, ServersThatCannotBeReachedOrNamedFail) {
    for (auto server : {"127.0.0.1:1", "127.0.0.1:port", "127.0.0.1:70000"}) {
        EXPECT_FALSE(defaultPrinter(std::string(server))) << server;
        EXPECT_FALSE(printFile("/nonexistent.pdf", "x", std::string(server))) << server;
    }
}

}  // namespace
}  // namespace kn::print
