#include "hosts/gtk/notifications.h"

#include <gtest/gtest.h>

#include "fake_notification_server.h"

namespace quillmar::hosts::gtk {
namespace {

using Shown = FakeNotificationServer::Shown;

// Texts are plain: a service that reads body markup gets the body with "&", "<" and
// ">" escaped, so that it shows the text as it is; one that shows bodies as they are
// gets it unchanged. The title is never markup.
TEST(NotifierTest, BodiesAreEscapedForServicesThatReadMarkup) {
  FakeNotificationServer service;
  ASSERT_TRUE(service.serving());
  const std::string title = "Raid <Palace> & co uploaded";
  const std::string body = "<img src=x onerror=alert(1)><b> Palace</b> & co";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"actions", "body", "body-markup"},
       "&lt;img src=x onerror=alert(1)&gt;&lt;b&gt; Palace&lt;/b&gt; &amp; co"},
      {{"body"}, body},
  };
  std::vector<Shown> expected;
  Notifier notifier("Quillmar");
  for (const auto& [capabilities, shown_body] : cases) {
    service.set_capabilities(capabilities);
    auto shown = notifier.show(title, body);
    ASSERT_TRUE(shown) << shown.error().message();
    expected.push_back({title, shown_body});
  }
  EXPECT_EQ(service.shown(), expected);
}

}  // namespace
}  // namespace quillmar::hosts::gtk
