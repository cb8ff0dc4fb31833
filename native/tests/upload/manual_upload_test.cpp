/*
 * Tests the manual upload commands upload_and_wait and upload_file through the UploadTest fixture
 * against a fake backend. The fake gives out report-1, report-2 and so on in turn. upload_and_wait
 * needs a sign-in and copies its token into the uploader. It then uploads and afterwards shares
 * the report with guilds through a PATCH to the visibility path. upload_file only uses whatever
 * token the uploader already holds. Other tests cover refusing files that are not regular,
 * escaping report ids into single path segments, and letting only one manual upload run at a time.
 */
#include "upload/manual_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "upload/upload_fixture.h"

namespace quillmar::upload {
namespace {

using namespace std::chrono_literals;
using support::json::Json;
using testing::Answer;

constexpr const char* kPresign = "/api/reports/presign";

class ManualUploadTest : public UploadTest {
 protected:
  // Each test gets a small one-line combat log in the sandbox, written by the constructor.
  ManualUploadTest() { file = box.write("WoWCombatLog.txt", "4/2 20:00:00.000  ZONE_CHANGE\n"); }

  // Sets the guild ids in the saved settings, which the command falls back on when the page sends
  // none.
  void save_guilds(std::vector<std::string> ids) {
    h.state->settings->lock()->settings.shared_guild_ids = std::move(ids);
  }
  // PATCH is used only for the visibility update, so filtering by method yields the share
  // requests.
  std::vector<testing::RecordedRequest> visibility_requests() const {
    std::vector<testing::RecordedRequest> out;
    for (const auto& request : fake.requests()) {
      if (request.method == "PATCH")
        out.push_back(request);
    }
    return out;
  }

  std::filesystem::path file;
};

// reportUrl is the fake's base address plus /report/<id>/. The remaining fields stay null in the
// answer.
TEST_F(ManualUploadTest, UploadAndWaitAnswersTheReportAndItsPage) {
  sign_in("signed-in-token");
  const auto reply =
      call("upload_and_wait",
           {{"filePath", file.string()}, {"isPublic", false}, {"sharedGuildIds", Json::array()}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(support::json::write(reply.value),
            R"({"reportId":"report-1","reportUrl":")" + fake.base_url() +
                R"(/report/report-1/","status":"uploaded","uploadSessionId":null,)"
                R"("zoneName":null,"difficulty":null,"keystoneLevel":null,"instanceType":null})");
  // The sign-in's token went into the uploader and onto the presign request.
  EXPECT_EQ(fake.requests_to("POST", kPresign).at(0).header("Authorization"),
            "Bearer signed-in-token");
  EXPECT_EQ(*h.state->file_uploader->lock()->token->lock(), "signed-in-token");
  EXPECT_TRUE(logs.contains(spdlog::level::info, "quillmar_lib",
                            "Upload and wait request: " + file.string()));
  EXPECT_TRUE(
      logs.contains(spdlog::level::info, "quillmar_lib", "Got auth token, setting on uploader"));
  EXPECT_TRUE(logs.contains(spdlog::level::info, "quillmar_lib::file_uploader",
                            "Upload complete: report-1"));
}

// give_token fills only the uploader's slot, not a sign-in. upload_and_wait checks the sign-in
// first, so no request is sent and no record is made.
TEST_F(ManualUploadTest, WithoutASignInNothingIsSentOrRecorded) {
  give_token("left-over");
  const auto reply = call("upload_and_wait", {{"filePath", file.string()}, {"isPublic", false}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "Not authenticated. Please log in first.");
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(records().empty());
}

// A list from the page wins over the saved one. Null or an absent key falls back to the settings.
// An empty result, whether passed or saved, sends no visibility request at all.
TEST_F(ManualUploadTest, TheReportIsSharedWithThePagesGuildsOrElseTheSavedOnes) {
  struct Case {
    const char* name;
    std::optional<Json> argument;  // none: the key is absent
    std::vector<std::string> saved;
    std::optional<std::string> shared;  // the visibility body, or none sent
  };
  const Case cases[] = {
      {"null uses the settings",
       Json(nullptr),
       {"g1", "g2"},
       R"({"sharedGuildIds":["g1","g2"],"visibility":"Guild"})"},
      {"absent uses the settings",
       std::nullopt,
       {"g1"},
       R"({"sharedGuildIds":["g1"],"visibility":"Guild"})"},
      {"the page's list wins",
       Json{"g3"},
       {"g1"},
       R"({"sharedGuildIds":["g3"],"visibility":"Guild"})"},
      {"an empty list shares with none", Json::array(), {"g1"}, std::nullopt},
      {"null with nothing saved shares with none", Json(nullptr), {}, std::nullopt},
  };
  sign_in("tok");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clear_requests();
    save_guilds(c.saved);
    Json args = {{"filePath", file.string()}, {"isPublic", false}};
    if (c.argument)
      args["sharedGuildIds"] = *c.argument;
    const auto reply = call("upload_and_wait", args);
    ASSERT_TRUE(reply.ok) << reply.value;
    // Each case runs a new upload with its own report id, so the expected path is built from the
    // reply.
    const std::string report = reply.value["reportId"];
    const auto patches = visibility_requests();
    if (!c.shared) {
      EXPECT_TRUE(patches.empty());
      continue;
    }
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0].path, "/api/reports/" + report + "/visibility");
    EXPECT_EQ(patches[0].body, *c.shared);
    EXPECT_EQ(patches[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(patches[0].header("Content-Type"), "application/json");
  }
}

// A refused share does not fail the upload. It is logged as a warning and sent exactly once.
TEST_F(ManualUploadTest, AFailedShareIsOnlyAWarning) {
  sign_in("tok");
  fake.on("PATCH", "/api/reports/report-1/visibility", Answer::text(403, "not yours"));
  const auto reply =
      call("upload_and_wait",
           {{"filePath", file.string()}, {"isPublic", false}, {"sharedGuildIds", {"g1"}}});
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value["status"], "uploaded");
  EXPECT_TRUE(logs.contains(spdlog::level::warn, "quillmar_lib::file_uploader",
                            "Failed to set guild sharing for report report-1: Failed to update "
                            "visibility (403 Forbidden): not yours"));
  EXPECT_EQ(visibility_requests().size(), 1u);  // no refresh, no second try
}

TEST_F(ManualUploadTest, AFailedUploadAnswersItsMessageAndSharesNothing) {
  sign_in("tok");
  fake.queue("POST", kPresign, Answer::text(500, "down"));
  const auto reply =
      call("upload_and_wait",
           {{"filePath", file.string()}, {"isPublic", false}, {"sharedGuildIds", {"g1"}}});
  EXPECT_FALSE(reply.ok);
  // Unlike upload_file's record, which adds "Failed to request upload: " in front, this reply is
  // the presign error's own text.
  EXPECT_EQ(reply.value, "Presign request failed (500 Internal Server Error): down");
  EXPECT_TRUE(visibility_requests().empty());
}

// Ids from the backend go into paths and addresses as one segment.
// A FIFO or a device chosen by hand is refused before the backend makes a report of
// it, and looking at a FIFO does not wait for a writer that never comes.
TEST_F(ManualUploadTest, FilesThatAreNotRegularAreRefusedBeforeAnyRequest) {
  // A FIFO and /dev/null are both refused by both upload commands with "Not a regular file" before
  // any request is made. The analysis runs on its own thread so that a blocked open cannot hang
  // the test.
  sign_in("tok");
  const auto fifo = box / "WoWCombatLog-fifo.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo.string(), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    for (const char* command : {"upload_and_wait", "upload_file"}) {
      const auto reply = call(command, {{"filePath", path}, {"isPublic", false}});
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.value, "Not a regular file: " + path);
    }
    auto analysis = start_call("analyze_log_file", {{"filePath", path}});
    auto answered = reply_within(analysis, 30s);
    if (!answered) {
      // Let the blocked open go on, so that the test can end.
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0)
        ::close(writer);
      answered = reply_within(analysis, 30s);
      ADD_FAILURE() << "the analysis waited for a writer";
    }
    ASSERT_TRUE(answered);
    EXPECT_FALSE(answered->ok);
    EXPECT_EQ(answered->value, "Not a regular file: " + path);
  }
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(records().empty());
}

// The report id "../a b?c" holds a dot pair, a space and a question mark. Each of these is
// percent-encoded, dots included, so the id stays one segment in both the page address and the
// visibility path.
TEST_F(ManualUploadTest, AnOddReportIdStaysOneSegment) {
  sign_in("tok");
  fake.queue("POST", kPresign,
             Answer::json(R"({"data":{"uploadUrl":")" + fake.storage_url("odd") +
                          R"(","reportId":"../a b?c","expiresAt":"x"}})"));
  const auto reply =
      call("upload_and_wait",
           {{"filePath", file.string()}, {"isPublic", false}, {"sharedGuildIds", {"g1"}}});
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value["reportId"], "../a b?c");
  EXPECT_EQ(reply.value["reportUrl"], fake.base_url() + "/report/%2E%2E%2Fa%20b%3Fc/");
  EXPECT_EQ(visibility_requests().at(0).path, "/api/reports/%2E%2E%2Fa%20b%3Fc/visibility");
}

// upload_file needs no sign-in. Without a token it fails, but still leaves a failed record with an
// empty report id. With a token it answers the bare report id.
TEST_F(ManualUploadTest, UploadFileUsesWhateverTokenTheUploaderHolds) {
  auto reply = call("upload_file", {{"filePath", file.string()}, {"isPublic", true}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "No access token available");
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].status, UploadStatus::kFailed);
  EXPECT_EQ(records()[0].report_id, "");

  give_token("copied");
  reply = call("upload_file", {{"filePath", file.string()}, {"isPublic", true}});
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, "report-1");
  EXPECT_EQ(fake.requests_to("POST", kPresign).at(0).header("Authorization"), "Bearer copied");
  EXPECT_TRUE(
      logs.contains(spdlog::level::info, "quillmar_lib", "Upload request: " + file.string()));
}

// The first upload is held at storage. The second gets no answer within 300 ms and has sent no
// presign, so it only starts after the first has finished and then receives report-2.
TEST_F(ManualUploadTest, ManualUploadsRunOneAtATime) {
  sign_in("tok");
  auto hold = fake.hold_storage("logs/report-1");
  auto first = start_call("upload_and_wait", {{"filePath", file.string()}, {"isPublic", false}});
  ASSERT_TRUE(hold->wait_for_arrivals(1));
  auto second = start_call("upload_and_wait", {{"filePath", file.string()}, {"isPublic", false}});
  EXPECT_FALSE(reply_within(second, 300ms));
  EXPECT_EQ(fake.requests_to("POST", kPresign).size(), 1u);
  hold->release();
  EXPECT_EQ(first.get().value["reportId"], "report-1");
  EXPECT_EQ(second.get().value["reportId"], "report-2");
  ASSERT_EQ(records().size(), 2u);
}

}  // namespace
}  // namespace quillmar::upload
