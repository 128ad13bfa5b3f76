#include "common/large_buffers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <vector>

#include "kit/temp_folder.h"

namespace qc {
namespace {

// The hint is advice on room not yet written; whatever it does, a buffer's bytes, and the bytes
// beside it, are what they were, and a buffer already large enough is not moved.
TEST(LargeBuffers, TheHintKeepsEveryByte) {
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{100}, kLargeBufferBytes - 1, kLargeBufferBytes, std::size_t{9} << 20}) {
    std::string text = "kept";
    reserve_large(text, size);
    EXPECT_GE(text.capacity(), size);
    EXPECT_EQ(text, "kept");
    text.resize(text.capacity(), 'x');
    const char* before = text.data();
    reserve_large(text, size);
    EXPECT_EQ(text.data(), before) << "room that is there already is kept";
    prefer_large_pages(text.data() + 1, text.size() - 2);
    EXPECT_EQ(text.substr(0, 4), "kept");
    EXPECT_EQ(text.find_first_not_of('x', 4), std::string::npos);
  }
}

// Only a balloon device that offers free page reporting counts; the features file gives one
// character per bit, bit 0 first.
TEST(LargeBuffers, FreePageReportingIsReadFromTheBalloonsFeatures) {
  struct Case {
    const char* name;
    std::vector<std::string> devices;  // each device's features, as sysfs prints them
    bool reports;
  };
  const Case cases[] = {
      {"no balloon driver", {}, false},
      {"reporting offered", {"01100101000000000000000000000000100000000000"}, true},
      {"stats and deflate only", {"01100000000000000000000000000000100000000000"}, false},
      {"a short file", {"0110"}, false},
      {"the second device reports", {"0100000", "0000010"}, true},
  };
  for (const auto& c : cases) {
    testing::TempFolder sys("qc-sys");
    const auto driver = sys.path() / "bus/virtio/drivers/virtio_balloon";
    if (!c.devices.empty()) std::filesystem::create_directories(driver);
    for (std::size_t k = 0; k < c.devices.size(); ++k) {
      const auto device = driver / ("virtio" + std::to_string(k));
      testing::write_file(device / "features", c.devices[k] + "\n");
    }
    if (!c.devices.empty()) testing::write_file(driver / "uevent", "DRIVER=virtio_balloon\n");  // no device
    EXPECT_EQ(balloon_reports_free_pages(sys.path()), c.reports) << c.name;
  }
}

}  // namespace
}  // namespace qc
