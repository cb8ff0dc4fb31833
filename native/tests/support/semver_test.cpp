/*
 * Checks SemVer::parse on the full form, the texts it must refuse with their exact message, and
 * ordering by precedence.
 */
#include "support/semver.h"

#include <gtest/gtest.h>

namespace quillmar::support {
namespace {

SemVer v(std::string_view text) {
  auto parsed = SemVer::parse(text);
  EXPECT_TRUE(parsed) << text;
  // On a failed parse the failure is recorded and a default SemVer stands in, so the test goes on.
  return parsed.value_or(SemVer{});
}

TEST(SemVerTest, ParsesTheFullFormAndWritesItBack) {
  const auto version = v("1.6.0-beta.2+build.7");
  EXPECT_EQ(version.major, 1u);
  EXPECT_EQ(version.minor, 6u);
  EXPECT_EQ(version.patch, 0u);
  EXPECT_EQ(version.prerelease, (std::vector<std::string>{"beta", "2"}));
  EXPECT_EQ(version.build, "build.7");
  EXPECT_EQ(version.to_string(), "1.6.0-beta.2+build.7");
  EXPECT_EQ(v("v2.0.1").to_string(), "2.0.1");
}

TEST(SemVerTest, RefusesWhatIsNotASemanticVersion) {
  // Refused are missing or extra parts, leading zeros, an empty or leading-zero pre-release part,
  // an empty build, an underscore, whitespace, a doubled or upper-case v, a sign, and a major too
  // large for its type.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.x", "1.2.3-",
                           "1.2.3-01", "1.2.3-a..b", "1.2.3+", "1.2.3+a_b", " 1.2.3", "1.2.3 ",
                           "vv1.2.3", "V1.2.3", "-1.2.3", "99999999999999999999.0.0"}) {
    auto parsed = SemVer::parse(text);
    ASSERT_FALSE(parsed) << '"' << text << '"';
    EXPECT_EQ(parsed.error().message(), "not a semantic version: \"" + std::string(text) + "\"");
  }
}

TEST(SemVerTest, OrdersByPrecedence) {
  // Each is lower than the next (semver.org's own example chain, and numbers by value).
  const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                         "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                         "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                         "1.2.0",       "1.5.4",         "1.5.10",
                         "1.10.0",      "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    EXPECT_LT(v(chain[i]), v(chain[i + 1])) << chain[i] << " < " << chain[i + 1];
    EXPECT_GT(v(chain[i + 1]), v(chain[i]));
  }
  // Build metadata plays no part in comparing, and a single leading lower-case v is dropped.
  EXPECT_EQ(v("1.5.4+linux"), v("1.5.4"));
  EXPECT_EQ(v("v1.5.4"), v("1.5.4"));
}

}  // namespace
}  // namespace quillmar::support
