/*
 * Exercises Core, which takes calls and messages from pages and routes program commands to an
 * InvokeHandler. Plugin commands go through an ACL check to the platform. Core also sends events
 * to listening windows and manages windows. Everything runs against FakePlatform: work posted to
 * the main thread waits until run_posted, and the platform records operations, dialogs and
 * delivered event strings for comparison. CoreFixture builds a Core from the real app context and
 * a handler that logs each dispatched command. Its call helper acts as a page and pumps the main
 * loop before reading the reply.
 */
#include "shell/core.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "shell/protocol.h"
#include "testing/fake_platform.h"
#include "testing/sandbox.h"

namespace quillmar::shell {
namespace {

using support::json::Json;
using testing::FakePlatform;

// Owns the fake platform, the log of commands the dispatcher saw, and the Core under test. The
// default handler captures this, so it writes into this fixture's log.
struct CoreFixture {
  FakePlatform platform;
  std::vector<std::string> invoked;  // "name window args"
  std::shared_ptr<Core> core;

  explicit CoreFixture(InvokeHandler invoke = {}) {
    if (!invoke) {
      // Returning false for one name lets Core answer "not found". Every other call is logged as
      // "name window args" and answered: is_dev_mode gets false and all other commands get true.
      invoke = [this](CommandCall& call) {
        if (call.name == "unknown_to_the_dispatcher")
          return false;
        invoked.push_back(call.name + " " + call.window_label + " " +
                          std::get<Json>(call.payload).dump());
        call.respond(CommandReply::success(call.name == "is_dev_mode" ? false : true));
        return true;
      };
    }
    core = Core::create(std::make_shared<const AppContext>(build_app_context(AssetTable{})),
                        platform, std::move(invoke));
  }

  // Creates a window whose url is label.html. resizable is passed through so that a test can make
  // the overlay fixed-size.
  void open(const std::string& label, bool resizable = true) {
    WindowConfig config;
    config.label = label;
    config.url = label + ".html";
    config.resizable = resizable;
    ASSERT_TRUE(core->create_window(config));
  }

  // Calls as the page of `window` would and runs the main loop until it answers.
  CommandReply call(const std::string& command, Json args = Json::object(),
                    const std::string& window = "overlay", Origin origin = Origin::kLocal) {
    std::optional<CommandReply> reply;
    core->call(Caller{window, origin}, command, std::move(args),
               [&](CommandReply r) { reply = std::move(r); });
    // reply is read only after run_posted, so answers delivered through the main loop are seen. If
    // there is still no answer, the EXPECT reports it and the failure "no reply" is returned.
    platform.run_posted();
    EXPECT_TRUE(reply) << command;
    return reply.value_or(CommandReply::failure("no reply"));
  }

  std::string error_of(const std::string& command, Json args = Json::object(),
                       const std::string& window = "overlay", Origin origin = Origin::kLocal) {
    auto reply = call(command, std::move(args), window, origin);
    EXPECT_FALSE(reply.ok) << command;
    // Error values are usually strings; anything else is returned as its JSON text so that a
    // comparison still shows it.
    return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
  }
};

TEST(CoreRoutingTest, ProgramCommandsGoToTheDispatcherFromAnyWindow) {
  CoreFixture f;
  // None of these windows was opened, not even "stranger": program commands do not need the window
  // to exist.
  for (const auto* window : {"overlay", "settings", "update", "upload", "stranger"}) {
    auto reply = f.call("get_settings", Json{{"a", 1}}, window);
    EXPECT_TRUE(reply.ok) << window;
  }
  EXPECT_EQ(f.invoked.front(), "get_settings overlay {\"a\":1}");
  EXPECT_EQ(f.invoked.back(), "get_settings stranger {\"a\":1}");
  // Program commands are not checked against the capability, whatever the origin.
  EXPECT_TRUE(f.call("is_wow_running", Json::object(), "overlay", Origin::kRemote).ok);

  // The default handler returns false for this name, and Core turns that into the not-found error.
  EXPECT_EQ(f.error_of("unknown_to_the_dispatcher"), "Command unknown_to_the_dispatcher not found");
}

TEST(CoreRoutingTest, PluginCommandsAreCheckedBeforeTheyRun) {
  CoreFixture f;
  // The overlay is opened non-resizable. For the local overlay page the ACL allows hide but not
  // set_position, and it allows nothing for "stranger".
  f.open("overlay", false);
  f.open("stranger");
  // Clears the operations from creating the windows, so the later checks see only what the
  // commands did.
  f.platform.clear_operations();

  EXPECT_EQ(f.error_of("plugin:window|set_position", Json::object()),
            "Command plugin:window|set_position not allowed by ACL");
  EXPECT_EQ(f.error_of("plugin:window|hide", Json::object(), "stranger"),
            "Command plugin:window|hide not allowed by ACL");
  EXPECT_EQ(f.error_of("plugin:window|hide", Json::object(), "overlay", Origin::kRemote),
            "Command plugin:window|hide not allowed by ACL");
  // Nothing reached the platform or the dispatcher.
  EXPECT_TRUE(f.platform.operations().empty());
  EXPECT_TRUE(f.invoked.empty());

  EXPECT_TRUE(f.call("plugin:window|hide").ok);
  EXPECT_EQ(f.platform.operations(), std::vector<std::string>{"hide_window overlay"});
  // The store plugin is refused with its own unsupported message, not the ACL one.
  EXPECT_EQ(f.error_of("plugin:store|get"), "plugin:store|get is not supported");
}

TEST(CoreRoutingTest, MessagesCarryTheirIdAndNothingThrownEscapes) {
  // This handler throws for one command, so the test can check that handle_message turns the
  // exception into an error reply.
  CoreFixture f([](CommandCall& call) -> bool {
    if (call.name == "explode")
      throw std::runtime_error("boom");
    call.respond(CommandReply::success(Json{{"name", call.name}}));
    return true;
  });
  std::vector<std::string> replies;
  const auto send = [&](std::string_view message) {
    f.core->handle_message(Caller{"overlay"}, message,
                           [&](std::string reply) { replies.push_back(std::move(reply)); });
  };
  send(R"({"id":7,"cmd":"get_settings","args":{}})");
  send(R"({"id":8,"cmd":"explode"})");
  send(R"({"id":9,"cmd":"plugin:fs|write_file","args":{}})");
  // Unreadable input, and below it an args array, both reply with id 0, even though message 10
  // named its id.
  send("not json");
  send(R"({"id":10,"cmd":"x","args":[1]})");
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(replies[0], R"({"type":"reply","id":7,"ok":true,"value":{"name":"get_settings"}})");
  EXPECT_EQ(replies[1], R"({"type":"reply","id":8,"ok":false,"error":"boom"})");
  EXPECT_EQ(
      replies[2],
      R"({"type":"reply","id":9,"ok":false,"error":"Command plugin:fs|write_file not allowed by ACL"})");
  EXPECT_TRUE(
      replies[3].starts_with(R"({"type":"reply","id":0,"ok":false,"error":"invalid message)"));
  EXPECT_EQ(
      replies[4],
      R"({"type":"reply","id":0,"ok":false,"error":"invalid message: `args` must be an object"})");
}

// A page's message is read before any check: too long or too deeply nested, it is
// refused as unreadable, and no command (not even the permission check) sees it.
TEST(CoreRoutingTest, OverlongOrDeepMessagesAreRefusedAsUnreadable) {
  CoreFixture f;
  f.open("overlay", false);
  f.platform.clear_operations();
  // 300000 bytes of brackets nest far past 128 levels while staying under the size limit.
  const std::string deep = std::string(150000, '[') + std::string(150000, ']');
  // Padding of exactly the limit, appended to a real message, pushes the total over the limit by
  // the message's own length.
  const std::string padding(protocol::kMaxMessageBytes, ' ');
  const std::pair<std::string, std::string> cases[] = {
      {R"({"id":1,"cmd":"plugin:window|hide","args":{"x":)" + deep + "}}",
       "invalid message: nesting deeper than 128 levels"},
      {R"({"id":2,"cmd":"get_settings","args":{}})" + padding,
       "invalid message: longer than 1048576 bytes"},
  };
  for (const auto& [message, error] : cases) {
    std::string reply;
    f.core->handle_message(Caller{"overlay"}, message, [&](std::string r) { reply = r; });
    // Both replies carry id 0, although the messages name ids 1 and 2.
    EXPECT_EQ(reply, R"({"type":"reply","id":0,"ok":false,"error":")" + error + R"("})");
  }
  EXPECT_TRUE(f.platform.operations().empty());
  EXPECT_TRUE(f.invoked.empty());
}

TEST(CoreEventTest, EveryListeningWindowGetsEveryEventInOrder) {
  CoreFixture f;
  f.open("overlay");
  f.open("settings");
  f.open("upload");
  // listen answers with an id, which unlisten needs later.
  const auto id = f.call("plugin:event|listen", Json{{"event", "tick"}}, "overlay").value;
  f.call("plugin:event|listen", Json{{"event", "tick"}}, "settings");
  f.call("plugin:event|listen", Json{{"event", "other"}}, "upload");

  auto shell = f.core->app();
  // Emitted from other threads, one after the other: delivered in emission order.
  for (int i = 0; i < 3; ++i)
    std::thread([&] { ASSERT_TRUE(shell->emit("tick", std::to_string(i))); }).join();
  // Runs the deliveries the emits posted to the main thread before they are read.
  f.platform.run_posted();
  const std::vector<std::string> expected = {
      protocol::event("tick", "0"), protocol::event("tick", "1"), protocol::event("tick", "2")};
  EXPECT_EQ(f.platform.delivered("overlay"), expected);
  EXPECT_EQ(f.platform.delivered("settings"), expected);
  EXPECT_TRUE(f.platform.delivered("upload").empty());
  EXPECT_EQ(expected[0], R"({"type":"event","event":"tick","payload":0})");

  // Unlistened, or a new page in the window: nothing more arrives there.
  f.call("plugin:event|unlisten", Json{{"event", "tick"}, {"eventId", id}}, "overlay");
  // After page_loaded, settings no longer receives tick, so the next emit skips it as well as the
  // overlay that unlistened.
  f.core->page_loaded("settings");
  ASSERT_TRUE(shell->emit("tick", "3"));
  f.platform.run_posted();
  EXPECT_EQ(f.platform.delivered("overlay").size(), 3u);
  EXPECT_EQ(f.platform.delivered("settings").size(), 3u);

  // A page's own emit_to reaches only the target.
  f.call("plugin:event|listen", Json{{"event", "tick"}}, "overlay");
  f.call("plugin:event|listen", Json{{"event", "tick"}}, "settings");
  // emit_to from upload, which is not listening, reaches settings only. The payload is a JSON
  // value, and the string x is delivered in quotes.
  f.call("plugin:event|emit_to", Json{{"target", "settings"}, {"event", "tick"}, {"payload", "x"}},
         "upload");
  EXPECT_EQ(f.platform.delivered("settings").back(), protocol::event("tick", "\"x\""));
  EXPECT_EQ(f.platform.delivered("overlay").size(), 3u);
}

TEST(CoreWindowTest, StartCreatesTheOverlayHiddenBeforeTheSetupHook) {
  CoreFixture f;
  bool saw_overlay = false;
  // The hook runs after the overlay exists, so has_window sees it.
  ASSERT_TRUE(f.core->start([&](AppHandle app) -> Result<void> {
    saw_overlay = app->has_window("overlay");
    return {};
  }));
  EXPECT_TRUE(saw_overlay);
  const auto overlay = f.platform.window("overlay");
  ASSERT_TRUE(overlay);
  EXPECT_FALSE(overlay->visible);
  EXPECT_EQ(overlay->config.url, "overlay.html");
  EXPECT_EQ(overlay->width, 390);

  auto failed = f.core->start([](AppHandle) -> Result<void> { return support::fail("no"); });
  EXPECT_FALSE(failed);  // the overlay exists already

  // The hook's own error is reported with the shell's words in front.
  CoreFixture fresh;
  // A fresh fixture is used because its core has no overlay yet, so start gets as far as running
  // the hook.
  auto refused = fresh.core->start([](AppHandle) -> Result<void> { return support::fail("no"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "the setup hook failed: no");
}

TEST(CoreWindowTest, PagesActOnTheirOwnWindow) {
  CoreFixture f;
  ASSERT_TRUE(f.core->start({}));
  f.open("upload");
  f.platform.clear_operations();

  // set_size acts on the caller's window, and a Logical size is recorded as 390.0x280.0.
  EXPECT_TRUE(f.call("plugin:window|set_size",
                     Json{{"type", "Logical"}, {"width", 390}, {"height", 280}}, "overlay")
                  .ok);
  // A size without height fails argument parsing and records no operation.
  EXPECT_EQ(f.error_of("plugin:window|set_size", Json{{"width", 1}}),
            "invalid args `height` for command `plugin:window|set_size`: command "
            "plugin:window|set_size missing required key height");
  EXPECT_TRUE(f.call("plugin:window|start_dragging").ok);
  // The overlay may not be resized: a double press changes nothing.
  EXPECT_TRUE(f.call("plugin:window|internal_toggle_maximize").ok);
  // upload was opened with the default resizable=true, so its toggle is recorded; the overlay's
  // toggle is not.
  EXPECT_TRUE(f.call("plugin:window|internal_toggle_maximize", Json::object(), "upload").ok);
  EXPECT_EQ(f.platform.operations(),
            (std::vector<std::string>{"set_window_size overlay 390.0x280.0",
                                      "start_dragging overlay", "toggle_maximize upload"}));
  EXPECT_EQ(f.call("plugin:app|version").value, "1.5.4");
  // The overlay is still hidden, as start created it.
  EXPECT_EQ(f.call("plugin:window|is_visible").value, false);
}

TEST(CoreWindowTest, CloseRequestsGoThroughTheWindowsHandler) {
  CoreFixture f;
  ASSERT_TRUE(f.core->start({}));
  f.open("update");
  f.call("plugin:event|listen", Json{{"event", "tick"}}, "update");
  bool keep_open = true;
  // The handler reads keep_open at each request, so the same handler first blocks the close and
  // then allows it.
  ASSERT_TRUE(f.core->set_window_handler("overlay", [&](WindowEvent& event) {
    if (event.kind == WindowEventKind::kCloseRequested)
      event.prevent_close = keep_open;
  }));
  // When the close is prevented, request_close returns false and the window stays.
  EXPECT_FALSE(f.core->request_close("overlay"));
  EXPECT_TRUE(f.core->has_window("overlay"));
  keep_open = false;
  EXPECT_TRUE(f.core->request_close("overlay"));
  EXPECT_FALSE(f.core->has_window("overlay"));
  EXPECT_FALSE(f.platform.window("overlay"));

  // Closing by command removes the window and frees its label, so open can create update again.
  EXPECT_TRUE(f.call("plugin:window|close", Json::object(), "update").ok);
  EXPECT_FALSE(f.core->has_window("update"));
  // The window may be opened again.
  f.open("update");
}

TEST(CoreWindowTest, DropsReachOnlyWindowsWithDragAndDrop) {
  CoreFixture f;
  ASSERT_TRUE(f.core->start({}));
  f.open("upload");
  for (const auto* label : {"overlay", "upload"}) {
    for (const auto event : {kDragEnterEvent, kDragDropEvent, kDragLeaveEvent})
      f.call("plugin:event|listen", Json{{"event", event}}, label);
  }
  int drops = 0;
  ASSERT_TRUE(f.core->set_window_handler(
      "upload", [&](WindowEvent& e) { drops += e.kind == WindowEventKind::kDragDrop; }));
  for (const auto* label : {"overlay", "upload"}) {
    // Events are sent to the overlay too. Its configured window has dragDropEnabled set away from
    // the default, while upload uses the default, and only upload's page receives anything.
    f.core->drag_drop(label, {DragDropEvent::Kind::kEnter, {"/a.txt"}, 1, 2});
    f.core->drag_drop(label, {DragDropEvent::Kind::kDrop, {"/a.txt", "/b.txt"}, 3, 4});
    f.core->drag_drop(label, {DragDropEvent::Kind::kLeave, {}, 0, 0});
  }
  f.platform.run_posted();
  EXPECT_TRUE(f.platform.delivered("overlay").empty());
  // Positions become floating-point x and y, and a leave carries an empty payload object.
  EXPECT_EQ(
      f.platform.delivered("upload"),
      (std::vector<std::string>{
          R"({"type":"event","event":"quillmar://drag-enter","payload":{"paths":["/a.txt"],"position":{"x":1.0,"y":2.0}}})",
          R"({"type":"event","event":"quillmar://drag-drop","payload":{"paths":["/a.txt","/b.txt"],"position":{"x":3.0,"y":4.0}}})",
          R"({"type":"event","event":"quillmar://drag-leave","payload":{}})"}));
  EXPECT_EQ(drops, 1);
}

TEST(CorePluginTest, TheFilePickerAnswersThePathOrNull) {
  CoreFixture f;
  // Each queued answer serves one dialog. The second open below finds none and answers null, as if
  // cancelled.
  f.platform.queue_dialog_answer(std::optional<std::vector<std::string>>({"/logs/a.txt"}));
  const Json options = {{"multiple", false},
                        {"filters", {{{"name", "Combat Log"}, {"extensions", {"txt"}}}}},
                        {"defaultPath", "C:\\Logs"}};
  // With multiple set to false the answer is the single path; with multiple set to true it is an
  // array.
  EXPECT_EQ(f.call("plugin:dialog|open", Json{{"options", options}}, "upload").value,
            "/logs/a.txt");
  ASSERT_EQ(f.platform.dialogs().size(), 1u);
  EXPECT_EQ(f.platform.dialogs()[0].filters[0].name, "Combat Log");
  EXPECT_EQ(f.platform.dialogs()[0].filters[0].extensions, std::vector<std::string>{"txt"});
  EXPECT_EQ(f.platform.dialogs()[0].default_path, "C:\\Logs");
  EXPECT_TRUE(f.call("plugin:dialog|open", Json::object(), "upload").value.is_null());
  f.platform.queue_dialog_answer(std::optional<std::vector<std::string>>({"/a", "/b"}));
  EXPECT_EQ(f.call("plugin:dialog|open", Json{{"options", {{"multiple", true}}}}, "upload").value,
            Json({"/a", "/b"}));
}

TEST(CorePluginTest, OpenersKeepToTheirAddresses) {
  CoreFixture f;
  // Only the permitted https address is opened; a file URL is refused, with the URL in the
  // message.
  EXPECT_TRUE(f.call("plugin:opener|open_url", Json{{"url", "https://quillmar.app/report/1/"}}).ok);
  EXPECT_EQ(f.error_of("plugin:opener|open_url", Json{{"url", "file:///etc/passwd"}}),
            "Not allowed to open url file:///etc/passwd");
  // shell open allows a mailto address but not a local program path.
  EXPECT_TRUE(f.call("plugin:shell|open", Json{{"path", "mailto:a@b.c"}}).ok);
  EXPECT_EQ(f.error_of("plugin:shell|open", Json{{"path", "/usr/bin/xterm"}}),
            "Not allowed to open /usr/bin/xterm");
  EXPECT_TRUE(f.call("plugin:process|restart", Json::object(), "update").ok);
  // Refused calls leave no operation, and restart is recorded as relaunch.
  EXPECT_EQ(f.platform.operations(),
            (std::vector<std::string>{"open_url https://quillmar.app/report/1/",
                                      "shell_open mailto:a@b.c", "relaunch"}));
}

TEST(CorePluginTest, FileReadsStayInsideTheScope) {
  CoreFixture f;
  testing::Sandbox app_data;
  f.platform.set_app_data_dir(app_data.path());
  // Two files are in the app data folder: the settings file is in scope and the config file is
  // not.
  app_data.write("quillmar-settings.json", "{}");
  app_data.write("quillmar-config.json", "secret");
  // A link inside the folder that points at the config file is refused just like the file itself.
  std::filesystem::create_symlink(app_data.path() / "quillmar-config.json",
                                  app_data.path() / "link.json");
  const auto path = [&](const char* name) { return (app_data.path() / name).string(); };

  // read answers with the file's content as an array, one element per byte.
  EXPECT_EQ(f.call("plugin:fs|read", Json{{"path", path("quillmar-settings.json")}}).value,
            Json({'{', '}'}));
  // A missing file inside the scope is not an error: exists answers false.
  EXPECT_EQ(f.call("plugin:fs|exists", Json{{"path", path("nothing.json")}}).value, false);
  for (const auto* name : {"quillmar-config.json", "link.json"}) {
    EXPECT_EQ(f.error_of("plugin:fs|read", Json{{"path", path(name)}}),
              "forbidden path: " + path(name));
  }
  EXPECT_EQ(f.error_of("plugin:fs|exists", Json{{"path", "/etc/passwd"}}),
            "forbidden path: /etc/passwd");
}

TEST(CoreShellTest, TheNativeSideWorksFromAnyThread) {
  CoreFixture f;
  ASSERT_TRUE(f.core->start({}));
  auto shell = f.core->app();
  EXPECT_EQ(shell, f.core->app());

  // Both calls run on worker threads and wait for the main thread. The loop below therefore pumps
  // run_posted until both futures are ready; blocking on get first would never return.
  auto picked = std::async(std::launch::async, [&] { return shell->pick_folder("Pick"); });
  auto created = std::async(std::launch::async, [&] {
    return shell->create_window(
        {"settings", "settings.html", "Quillmar - Settings", 400, 580, false, true});
  });
  // Both wait for the main thread, which runs what they posted.
  while (created.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready ||
         picked.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    f.platform.run_posted();
  }
  ASSERT_TRUE(created.get());
  const auto folder = picked.get();
  ASSERT_TRUE(folder);
  // No dialog answer was queued, so the outer result succeeds and the inner optional is empty.
  EXPECT_FALSE(*folder);  // cancelled
  // The folder picker is recorded as a directory dialog.
  EXPECT_TRUE(f.platform.dialogs().at(0).directory);
  const auto settings = f.platform.window("settings");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->config.title, "Quillmar - Settings");
  EXPECT_FALSE(settings->config.resizable);
  EXPECT_TRUE(settings->config.center);
  // The window is created with the given title, not resizable, centred, and with drag-and-drop on.
  EXPECT_TRUE(settings->config.drag_drop_enabled);

  // Showing a label that has no window fails.
  EXPECT_FALSE(shell->show_window("nowhere"));
  EXPECT_EQ(shell->default_window_icon()->width, 256u);
}

}  // namespace
}  // namespace quillmar::shell
