#include "hosts/gtk/notifications.h"

#include <optional>

#include <gtest/gtest.h>

#include "fake_notification_server.h"
#include "testing/wait_for.h"

namespace quillmar::hosts::gtk {
namespace {

using Shown = FakeNotificationServer::Shown;

// Runs the default main loop (where the notifier's answers arrive) until `done` holds.
template <class Predicate>
bool run_until(Predicate done) {
  return testing::wait_for([&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return done();
  });
}

// Shows a notification and waits for its outcome.
support::Result<void> show_and_wait(Notifier& notifier, const std::string& title,
                                    const std::string& body) {
  std::optional<support::Result<void>> outcome;
  notifier.show(title, body, [&](support::Result<void> shown) { outcome = std::move(shown); });
  if (!run_until([&] { return outcome.has_value(); }))
    return support::fail("no outcome");
  return *outcome;
}

// Texts are plain: a service that reads body markup gets the body with "&", "<" and
// ">" escaped, so that it shows the text as it is; one that shows bodies as they are
// gets it unchanged. The title is never markup. What the service reads is asked once
// of each owner of its name: a service that replaces another is asked again.
TEST(NotifierTest, BodiesAreEscapedForServicesThatReadMarkup) {
  FakeNotificationServer service;
  ASSERT_TRUE(service.serving());
  const std::string title = "Raid <Palace> & co uploaded";
  const std::string body = "<img src=x onerror=alert(1)><b> Palace</b> & co";
  const std::string escaped =
      "&lt;img src=x onerror=alert(1)&gt;&lt;b&gt; Palace&lt;/b&gt; &amp; co";
  const std::pair<std::vector<std::string>, std::string> owners[] = {
      {{"actions", "body", "body-markup"}, escaped},
      {{"body"}, body},
      {{"body", "body-markup"}, escaped},
  };
  std::vector<Shown> expected;
  Notifier notifier("Quillmar");
  int owner = 0;
  for (const auto& [capabilities, shown_body] : owners) {
    SCOPED_TRACE(++owner);
    ASSERT_TRUE(service.replace(capabilities));
    const bool markup = shown_body != body;
    // Once the notifier has heard of the new owner and what it reads.
    ASSERT_TRUE(run_until([&] {
      return service.capability_reads() == owner && notifier.reads_body_markup() == markup;
    }));
    for (int i = 0; i < 2; ++i) {
      auto shown = show_and_wait(notifier, title, body);
      ASSERT_TRUE(shown) << shown.error().message();
      expected.push_back({"Quillmar", title, shown_body});
    }
    // Asked once of each owner, however many notifications it shows.
    EXPECT_EQ(service.capability_reads(), owner);
  }
  EXPECT_EQ(service.shown(), expected);
}

// A notification service that has stopped answering (a stopped process, a hung loop)
// holds up nothing: the notification is sent and the main loop goes on; its failure
// comes when the reply time-out has passed.
TEST(NotifierTest, AServiceThatDoesNotAnswerNeverHoldsUpTheMainLoop) {
  FakeNotificationServer service;
  ASSERT_TRUE(service.serving());
  Notifier notifier("Quillmar", std::chrono::milliseconds(300));
  auto first = show_and_wait(notifier, "Upload complete", "Your report is ready");
  ASSERT_TRUE(first) << first.error().message();

  service.stall();
  std::vector<std::string> happened;
  notifier.show("Key Complete!", "The Stonevault +10 timed!", [&](support::Result<void> shown) {
    happened.push_back(shown ? "shown" : "failed: " + shown.error().message());
  });
  happened.emplace_back("returned");
  g_timeout_add(
      0,
      +[](gpointer data) {
        static_cast<std::vector<std::string>*>(data)->emplace_back("loop ran");
        return G_SOURCE_REMOVE;
      },
      &happened);
  ASSERT_TRUE(run_until([&] { return happened.size() == 3; }));
  EXPECT_EQ(happened, (std::vector<std::string>{
                          "returned", "loop ran",
                          "failed: the notification service did not answer within 300 ms"}));
}

}  // namespace
}  // namespace quillmar::hosts::gtk
