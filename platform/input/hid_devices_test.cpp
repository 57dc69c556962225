#include "platform/input/hid_devices.h"

#include <gtest/gtest.h>

namespace kn::input {
namespace {

TEST(HidDevices, ReadsTheKernelsIdAndRefusesOtherForms) {
    auto id = readHidId("0005:0000004C:00000269");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->bus, 5u);
    EXPECT_EQ(id->vendor, 0x4Cu);
    EXPECT_EQ(id->product, 0x269u);
    EXPECT_EQ(readHidId("0003:000005AC:0000030D")->vendor, 0x5ACu);
    for (auto bad : {"", "0005:0000004C", "0005:0000004C:", "0005::00000269", "0005:0000004C:00000269:1",
                     "0005:0000004C:0000026G", "0005:1000000004C:00000269", "+005:0000004C:00000269"})
        EXPECT_FALSE(readHidId(bad)) << bad;
}

// The walk answers whatever this machine has; a product nobody makes is never there.
TEST(HidDevices, WalkFindsNoDeviceOfAnUnknownProduct) {
    const std::uint32_t vendors[] = {0xFFFF}, products[] = {0xFFFF};
    EXPECT_FALSE(hidDevicePresent(vendors, products));
    EXPECT_FALSE(hidDevicePresent({}, {}));
}

}  // namespace
}  // namespace kn::input
