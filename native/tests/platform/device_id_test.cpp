/*
 * Tests device_id, which turns a machine-id file into an identifier, and app_specific_id. A
 * readable value must give a lowercase version-4 UUID that does not contain the raw text, stays
 * the same across calls and surrounding whitespace, and equals app_specific_id of the trimmed
 * value. A missing, empty or blank file must give a new random UUID on each call.
 */
#include "platform/device_id.h"

#include <regex>

#include <gtest/gtest.h>

#include "testing/sandbox.h"

namespace quillmar::platform {
namespace {

const std::regex kUuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

TEST(DeviceIdTest, HashOfTheMachineIdNeverTheRawValue) {
  testing::Sandbox box;
  const std::string raw = "4c4c4544003448108036b4c04f4d3332";
  const auto file = box.write("machine-id", raw + "\n");
  const auto id = device_id(file);
  EXPECT_TRUE(std::regex_match(id, kUuid)) << id;
  // Checking for the first eight raw characters is enough to catch an id that copies the value in.
  EXPECT_EQ(id.find(raw.substr(0, 8)), std::string::npos);
  // Stable across starts, and whitespace around the value does not change it.
  EXPECT_EQ(device_id(file), id);
  EXPECT_EQ(device_id(box.write("spaced", "  " + raw + " \r\n\n")), id);
  EXPECT_EQ(id, app_specific_id(raw));
  EXPECT_NE(app_specific_id(raw), app_specific_id("4c4c4544003448108036b4c04f4d3333"));
}

TEST(DeviceIdTest, RandomWhenMissingOrEmpty) {
  testing::Sandbox box;
  for (const auto& file : {box / "absent", box.write("empty", ""), box.write("blank", " \n\t")}) {
    const auto a = device_id(file);
    const auto b = device_id(file);
    EXPECT_TRUE(std::regex_match(a, kUuid)) << a;
    // Two calls on the same file must differ, so no random id is reused between calls.
    EXPECT_NE(a, b);
  }
}

}  // namespace
}  // namespace quillmar::platform
