/*
 * Tests the large-file path of the "upload_file" command against a fake backend and storage, with
 * a test clock that the tests advance by hand. The upload asks the backend to initiate, writes
 * each part to its own presigned storage address, and then completes the upload with the part
 * list. If it fails after initiating, it asks the backend to abort instead. The fixture's helpers
 * start calls, filter the uploader's log, count PUTs per storage key and build initiate answers.
 * The tests cover part splitting, ETag reading, retry waits, the in-flight cap, completion order,
 * part-list checks and each failure point.
 */
#include "upload/multipart_upload.h"

#include <gtest/gtest.h>

#include "testing/digest.h"
#include "testing/wait_for.h"
#include "upload/multipart_parts.h"
#include "upload/presigned_upload.h"
#include "upload/upload_fixture.h"

namespace quillmar::upload {
namespace {

using namespace std::chrono_literals;
using support::json::Json;
using testing::Answer;

// Logger name that logged() matches, so messages from other loggers never count.
constexpr const char* kFileUploader = "quillmar_lib::file_uploader";
// Backend routes of the three multipart calls. Storage part writes go to the fake's "/storage/"
// addresses instead.
constexpr const char* kInitiate = "/api/reports/multipart/initiate";
constexpr const char* kComplete = "/api/reports/multipart/complete";
constexpr const char* kAbort = "/api/reports/multipart/abort";

class MultipartUploadTest : public UploadTest {
 protected:
  // Every test here starts with a token. The header checks below expect it to be sent as "Bearer
  // tok".
  MultipartUploadTest() { give_token(); }

  // Returns the pending reply, so a test can hold storage, advance the clock or change the file
  // while the upload runs.
  std::future<shell::CommandReply> start_upload(const std::filesystem::path& file) {
    return start_call("upload_file", {{"filePath", file.string()}, {"isPublic", false}});
  }
  bool logged(spdlog::level::level_enum level, const std::string& message) const {
    return logs.contains(level, kFileUploader, message);
  }
  // A part that is retried shows as a growing count on its own key, because each attempt is one
  // more PUT.
  std::size_t puts_to(const std::string& key) const {
    return fake.requests_to("PUT", "/storage/" + key).size();
  }
  // An initiate answer for upload "up" listing these part numbers.
  std::string initiate_answer(const std::vector<std::int64_t>& parts, int total_parts) const {
    // The part addresses are built from upload id "up", so the fake stores them under
    // "parts/up/N".
    Json urls = Json::array();
    for (const std::int64_t part : parts)
      urls.push_back({{"partNumber", part},
                      {"uploadUrl", fake.storage_url("parts/up/" + std::to_string(part))}});
    // totalParts is passed separately from the list, so a test can make the two disagree.
    Json data = {{"reportId", "report-x"},    {"uploadId", "up"}, {"key", "logs/x.txt"},
                 {"totalParts", total_parts}, {"partUrls", urls}, {"expiresAt", "soon"}};
    return Json{{"data", data}}.dump();
  }
};

TEST_F(MultipartUploadTest, PatternedFilesAreWrittenInPartsAndReassembled) {
  fake.set_storage_body_limit(0);
  struct Case {
    std::uint64_t size;
    std::size_t parts;
    std::uint64_t last_part;
  };
  // At 104,857,600 bytes the file splits into 10 parts of 10,485,760 bytes each. One byte more
  // adds an 11th part of 1 byte.
  const Case cases[] = {{kMultipartThreshold, 10, 10'485'760}, {kMultipartThreshold + 1, 11, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // Requests from the previous case are dropped, so every count below refers to this case alone.
    fake.clear_requests();
    // A patterned file gives each part distinct content, so a part stored at the wrong offset
    // changes its digest.
    const auto file = patterned_file("WoWCombatLog-big.txt", c.size);
    const auto reply = call("upload_file", {{"filePath", file.string()}, {"isPublic", true}});
    ASSERT_TRUE(reply.ok) << reply.value;
    const std::string report = reply.value;
    const auto initiate = fake.requests_to("POST", kInitiate);
    ASSERT_EQ(initiate.size(), 1u);
    EXPECT_EQ(initiate[0].header("Authorization"), "Bearer tok");
    // The initiate body is compared byte for byte, including key order and the 10 MB part size.
    EXPECT_EQ(initiate[0].body,
              R"({"fileName":"WoWCombatLog-big.txt","fileSizeBytes":)" + std::to_string(c.size) +
                  R"(,"contentType":"text/plain","isPublic":true,"partSizeMb":10})");

    const auto puts = storage_puts();
    ASSERT_EQ(puts.size(), c.parts);
    // The fake names each upload after its report, for example "report-2" becomes "upload-2".
    const std::string upload_id = "upload-" + report.substr(report.find('-') + 1);
    std::vector<std::string> expected_digests;
    for (std::size_t n = 1; n <= c.parts; ++n) {
      const auto key = "parts/" + upload_id + "/" + std::to_string(n);
      const auto stored = fake.stored_object(key);
      ASSERT_TRUE(stored) << key;
      // For the second case, part 11 has offset 10 × 10,485,760 = 104,857,600 and length 1.
      const auto range = part_range(static_cast<std::int32_t>(n), c.size);
      EXPECT_EQ(range.offset, (n - 1) * kPartSize);
      EXPECT_EQ(stored->size, range.length) << key;
      // The digests are kept in part order, because the assembled object's digest is derived from
      // them in that order.
      expected_digests.push_back(testing::sha256_file_hex(file, range.offset, range.length));
      EXPECT_EQ(stored->sha256, expected_digests.back()) << key;
    }
    for (const auto& put : puts) {
      EXPECT_EQ(put.header("Content-Type"), "text/plain");
      // Presigned part writes must carry no bearer token, so the backend credential never reaches
      // storage.
      EXPECT_FALSE(put.header("Authorization"));
    }
    EXPECT_EQ(fake.stored_object("parts/" + upload_id + "/" + std::to_string(c.parts))->size,
              c.last_part);

    const auto complete = fake.requests_to("POST", kComplete);
    ASSERT_EQ(complete.size(), 1u);
    const Json body = Json::parse(complete[0].body);
    EXPECT_EQ(body["uploadId"], upload_id);
    EXPECT_EQ(body["parts"].size(), c.parts);
    // The complete body must open with reportId and then uploadId, in that order.
    EXPECT_TRUE(complete[0].body.starts_with(R"({"reportId":")" + report + R"(","uploadId":)"));
    // The parts in the listed order make up the file: each stamp sits at its offset.
    const auto object = fake.stored_object("logs/" + report + ".txt");
    ASSERT_TRUE(object);
    EXPECT_EQ(object->size, c.size);
    EXPECT_EQ(object->sha256, testing::assembled_digest(expected_digests));
    EXPECT_TRUE(fake.multipart_upload(upload_id)->completed);
    // A successful upload never calls abort.
    EXPECT_TRUE(fake.requests_to("POST", kAbort).empty());

    // The latest record belongs to this case's upload, because each case appends one.
    const auto record = records().back();
    EXPECT_EQ(record.status, UploadStatus::kComplete);
    EXPECT_EQ(record.report_id, report);
    EXPECT_EQ(record.bytes_uploaded, c.size);
    EXPECT_EQ(record.progress_percent, 100.0);
    EXPECT_TRUE(logged(
        spdlog::level::info,
        "Multipart upload initiated: " + std::to_string(c.parts) + " parts for report " + report));
    EXPECT_TRUE(logged(spdlog::level::info, "Part " + std::to_string(c.parts) + "/" +
                                                std::to_string(c.parts) + " uploaded (" +
                                                std::to_string(c.last_part) + " bytes)"));
    EXPECT_TRUE(logged(spdlog::level::info,
                       "Multipart upload complete: WoWCombatLog-big.txt (Report: " + report + ")"));
  }
  // The fake's presigned signatures contain "secret-", and no log line may include them.
  EXPECT_FALSE(logs.any_contains("secret-"));
}

// part_etag reads the "etag" header. It strips quote characters from both ends, including doubled
// ones, and keeps inner quotes. It accepts tabs and visible ASCII and rejects non-ASCII bytes, DEL
// and other control bytes.
TEST(PartEtagTest, QuotesAreTrimmedAndOnlyVisibleAsciiAndTabsPass) {
  struct Case {
    std::optional<std::string> header;
    // For a failing case this holds the expected error message instead of an ETag.
    std::string etag;  // or the error
    bool ok;
  };
  const Case cases[] = {
      {"\"abc\"", "abc", true},
      {"abc", "abc", true},
      {"\"\"abc\"\"", "abc", true},
      {"W/\"abc\"", "W/\"abc", true},
      {"a\"b", "a\"b", true},
      {"\"\"", "", true},
      {"a\tb", "a\tb", true},
      {std::nullopt, "No ETag in response", false},
      {"caf\xC3\xA9", "Invalid ETag header", false},
      {"a\x7f", "Invalid ETag header", false},
      {"a\x01", "Invalid ETag header", false},
  };
  for (const auto& c : cases) {
    support::HttpResponse response{.status = 200};
    if (c.header)
      response.headers.emplace_back("etag", *c.header);
    const auto etag = part_etag(response);
    EXPECT_EQ(etag.has_value(), c.ok) << c.etag;
    // The value or the error message is compared, so one column serves both outcomes.
    EXPECT_EQ(etag ? *etag : etag.error().message(), c.etag);
  }
}

// When storage returns an unquoted ETag, the completion lists it exactly as stored.
TEST_F(MultipartUploadTest, BareEtagsAreListedAsTheyCame) {
  fake.set_storage_body_limit(0);
  fake.set_storage_etag_mode(testing::EtagMode::kBare);
  // A sparse file reaches the threshold without writing 100 MiB of data.
  const auto file = sparse_file("bare.txt", kMultipartThreshold);
  ASSERT_TRUE(start_upload(file).get().ok);
  const Json parts = Json::parse(fake.requests_to("POST", kComplete).at(0).body)["parts"];
  EXPECT_EQ(parts[0]["eTag"], *fake.stored_object("parts/upload-1/1")->etag);
}

// A part that fails is retried after 1 s, 2 s and 3 s on the clock.
TEST_F(MultipartUploadTest, AFailedPartIsRetriedAfterGrowingWaits) {
  fake.set_storage_body_limit(0);
  // Part 2 fails three times and succeeds on the fourth attempt, so every retry wait is exercised
  // once.
  for (int i = 0; i < 3; ++i)
    fake.queue("PUT", "/storage/parts/upload-1/2", Answer::text(500, "busy"));
  const auto file = sparse_file("retry.txt", kMultipartThreshold);
  auto reply = start_upload(file);

  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    // The upload is now sleeping before retry k.
    ASSERT_TRUE(h.clock.wait_for_sleepers(1));
    EXPECT_TRUE(logged(spdlog::level::warn,
                       "Retrying part 2 (attempt " + std::to_string(k) +
                           "/3): Part upload failed (500 Internal Server Error): busy"));
    EXPECT_EQ(puts_to("parts/upload-1/2"), static_cast<std::size_t>(k));
    // Advancing 1 ms short of k seconds must not start the retry. For k = 2 the clock moves 1,999
    // ms and part 2 still has 2 PUTs.
    h.clock.advance(std::chrono::seconds(k) - 1ms);
    EXPECT_EQ(puts_to("parts/upload-1/2"), static_cast<std::size_t>(k));
    h.clock.advance(1ms);
    // The last millisecond releases the sleeper, and attempt k + 1 reaches storage.
    ASSERT_TRUE(testing::wait_for([&] { return puts_to("parts/upload-1/2") == k + 1u; }));
  }
  const auto answer = reply.get();
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(records().at(0).status, UploadStatus::kComplete);
  EXPECT_TRUE(fake.multipart_upload("upload-1")->completed);
}

// At the first part that fails for good the parts in flight are stopped before the
// abort, and no part starts after it.
TEST_F(MultipartUploadTest, APartThatKeepsFailingStopsTheOthersAndAborts) {
  fake.set_storage_body_limit(0);
  fake.on("PUT", "/storage/parts/upload-1/2", Answer::text(500, "boom"));
  // Part 3 is held at storage, so it is still in flight when part 2 fails for the last time.
  auto held = fake.hold_storage("parts/upload-1/3");
  const auto file = sparse_file("fail.txt", kMultipartThreshold);
  auto reply = start_upload(file);

  // This wait ensures part 3 has started before part 2 runs out of retries.
  ASSERT_TRUE(held->wait_for_arrivals(1));
  for (int k = 1; k <= 3; ++k) {
    ASSERT_TRUE(h.clock.wait_for_sleepers(1));
    // These three steps cover the 1 s, 2 s and 3 s waits. After the fourth failure the upload
    // gives up.
    h.clock.advance(std::chrono::seconds(k));
  }
  const auto answer = reply.get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "Part upload failed (500 Internal Server Error): boom");
  // One first attempt plus three retries.
  EXPECT_EQ(puts_to("parts/upload-1/2"), 4u);

  // Part 3 still waits in the storage: the upload stopped it instead of waiting.
  const auto answered = fake.storage_answer_order();
  EXPECT_EQ(std::count(answered.begin(), answered.end(), "parts/upload-1/3"), 0);
  const auto requests = fake.requests();
  const auto abort = std::find_if(requests.begin(), requests.end(),
                                  [](const auto& r) { return r.path == kAbort; });
  ASSERT_NE(abort, requests.end());
  EXPECT_EQ(abort->body,
            R"({"reportId":"report-1","uploadId":"upload-1","key":"logs/report-1.txt"})");
  EXPECT_EQ(abort->header("Authorization"), "Bearer tok");
  // Every PUT in the request log comes before the abort request.
  EXPECT_TRUE(std::none_of(abort, requests.end(), [](const auto& r) { return r.method == "PUT"; }));
  EXPECT_TRUE(fake.multipart_upload("upload-1")->aborted);
  EXPECT_TRUE(fake.requests_to("POST", kComplete).empty());
  // The held request is freed only after the checks, so it cannot count as an answered part.
  held->release();

  const auto record = records().at(0);
  EXPECT_EQ(record.status, UploadStatus::kFailed);
  EXPECT_EQ(record.report_id, "report-1");
  EXPECT_EQ(record.error_message,
            "Upload failed: Part upload failed (500 Internal Server Error): boom");
  // A failed record reports no bytes and 0%, whichever parts had already finished.
  EXPECT_EQ(record.bytes_uploaded, 0u);
  EXPECT_EQ(record.progress_percent, 0.0);
  EXPECT_TRUE(
      logged(spdlog::level::err,
             "Failed to upload parts: Part upload failed (500 Internal Server Error): boom"));
  EXPECT_TRUE(logged(spdlog::level::info, "Multipart upload aborted: report-1"));
  // Nothing of the upload moves the record afterwards.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(records().at(0), record);
}

TEST_F(MultipartUploadTest, PartsInFlightReachButNeverPassFour) {
  fake.set_storage_body_limit(0);
  // The "parts/" prefix holds every part write, so none can finish and free a slot.
  auto held = fake.hold_storage("parts/");
  const auto file = sparse_file("many.txt", kMultipartThreshold);
  auto reply = start_upload(file);
  ASSERT_TRUE(held->wait_for_arrivals(kPartsInFlight));
  EXPECT_EQ(fake.storage_puts_in_flight(), kPartsInFlight);
  // A fifth part would have arrived by now.
  EXPECT_FALSE(held->wait_for_arrivals(kPartsInFlight + 1, 300ms));
  EXPECT_EQ(storage_puts().size(), kPartsInFlight);
  held->release();
  ASSERT_TRUE(reply.get().ok);
  EXPECT_EQ(storage_puts().size(), 10u);
  // The peak shows the cap was reached and never exceeded over the whole upload.
  EXPECT_EQ(fake.peak_storage_puts_in_flight(), kPartsInFlight);
}

TEST_F(MultipartUploadTest, PartsFinishingOutOfOrderAreCompletedInOrder) {
  fake.set_storage_body_limit(0);
  // Parts 2 and 3 are held, and the test releases 3 before 2.
  auto second = fake.hold_storage("parts/upload-1/2");
  auto third = fake.hold_storage("parts/upload-1/3");
  const auto file = patterned_file("order.txt", kMultipartThreshold);
  auto reply = start_upload(file);
  // Eight answers means every part except 2 and 3 has finished.
  ASSERT_TRUE(testing::wait_for([&] { return fake.storage_answer_order().size() == 8; }));
  third->release();
  ASSERT_TRUE(testing::wait_for([&] { return fake.storage_answer_order().size() == 9; }));
  second->release();
  ASSERT_TRUE(reply.get().ok);

  std::vector<std::string> order;
  for (const auto& key : fake.storage_answer_order())
    order.push_back(key.substr(key.rfind('/') + 1));
  // Parts 1 and 4 to 10 in the order two tasks finished them, then 3, then 2.
  ASSERT_EQ(order.size(), 10u);
  EXPECT_EQ(order[8], "3");
  EXPECT_EQ(order[9], "2");
  // Only the first eight entries are sorted, because their order depends on scheduling. Entries 9
  // and 10 were already checked.
  std::sort(order.begin(), order.begin() + 8,
            [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
  EXPECT_EQ(order, (std::vector<std::string>{"1", "4", "5", "6", "7", "8", "9", "10", "3", "2"}));
  const Json parts = Json::parse(fake.requests_to("POST", kComplete).at(0).body)["parts"];
  for (int n = 1; n <= 10; ++n) {
    EXPECT_EQ(parts[n - 1]["partNumber"], n);
    // In this mode the fake's ETag is the first 16 hex characters of the part's SHA-256. Each
    // listed ETag must match its own part, not the order in which parts finished.
    EXPECT_EQ(parts[n - 1]["eTag"],
              fake.stored_object("parts/upload-1/" + std::to_string(n))->sha256.substr(0, 16));
  }
  EXPECT_TRUE(fake.multipart_upload("upload-1")->completed);
}

// A part list that does not name every part of the file exactly once would complete
// an incomplete report: the upload fails and is aborted instead.
TEST_F(MultipartUploadTest, APartListThatDoesNotCoverTheFileFailsAndAborts) {
  struct Case {
    std::vector<std::int64_t> parts;
    std::string error;
  };
  // The 10-part file makes 1 to 10 the valid range. A duplicated 9 is reported as listed twice,
  // ahead of any other check.
  const Case cases[] = {
      {{}, "Part list does not cover the file: part 1 is missing"},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, "Part list does not cover the file: part 10 is missing"},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 10},
       "Part list does not cover the file: part 9 is listed twice"},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       "Part list does not cover the file: part number 0 is outside 1 to 10"},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
       "Part list does not cover the file: part number 11 is outside 1 to 10"},
  };
  const auto file = sparse_file("list.txt", kMultipartThreshold);
  // Abort gets a standing answer, so every case can abort.
  fake.on("POST", kAbort, Answer::json("{}"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    fake.clear_requests();
    // Each case queues one initiate answer listing only its own part numbers.
    fake.queue("POST", kInitiate, Answer::json(initiate_answer(c.parts, 10)));
    const auto reply = start_upload(file).get();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, c.error);
    // The list is checked before any part is written, so a bad list costs no storage traffic.
    EXPECT_TRUE(storage_puts().empty());
    EXPECT_TRUE(fake.requests_to("POST", kComplete).empty());
    ASSERT_EQ(fake.requests_to("POST", kAbort).size(), 1u);
    const auto record = records().back();
    EXPECT_EQ(record.status, UploadStatus::kFailed);
    EXPECT_EQ(record.error_message, "Upload failed: " + c.error);
  }
}

// The longest part list there can be (storage takes at most 10,000 parts), with
// addresses as long as presigned ones carrying a session token, is read whole.
TEST_F(MultipartUploadTest, TheLongestPartListIsRead) {
  // A file this size needs 10,000 parts of 10,485,760 bytes, about 104.9 GB. sparse_file keeps
  // that cheap.
  constexpr int kParts = 10000;
  Json urls = Json::array();
  for (int part = 1; part <= kParts; ++part) {
    // A route the fake does not know: every part write is refused.
    std::string url = fake.base_url() + "/refused/" + std::to_string(part) + "?X-Token=";
    // Each address is padded with 'a' to 1,500 characters.
    url.resize(1500, 'a');
    urls.push_back({{"partNumber", part}, {"uploadUrl", url}});
  }
  Json data = {{"reportId", "report-x"}, {"uploadId", "up"}, {"key", "logs/x.txt"},
               {"totalParts", kParts},   {"partUrls", urls}, {"expiresAt", "soon"}};
  fake.queue("POST", kInitiate, Answer::json(Json{{"data", data}}.dump()));
  fake.on("POST", kAbort, Answer::json("{}"));
  auto reply = start_upload(sparse_file("longest.txt", kParts * kPartSize));

  // The first part to fail for good, after its retries, ends the upload.
  ASSERT_TRUE(testing::wait_for(
      [&] {
        // Whenever the upload sleeps before a retry, the clock moves 1 s. The waits of the failing
        // parts therefore pass without real time.
        if (h.clock.sleeper_count() > 0)
          h.clock.advance(1s);
        return reply.wait_for(0ms) == std::future_status::ready;
      },
      60s));
  const auto answer = reply.get();
  EXPECT_FALSE(answer.ok);
  const auto error = answer.value.get<std::string>();
  // The fake answers 404 for the unknown route, and the first part to exhaust its retries ends the
  // upload.
  EXPECT_TRUE(error.starts_with("Part upload failed (404 Not Found)")) << error;
  EXPECT_TRUE(
      logged(spdlog::level::info, "Multipart upload initiated: 10000 parts for report report-x"));
  EXPECT_EQ(fake.requests_to("POST", kAbort).size(), 1u);
}

TEST_F(MultipartUploadTest, TotalPartsIsOnlyLogged) {
  fake.set_storage_body_limit(0);
  const std::vector<std::int64_t> all = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // totalParts says 99 while the list has 10 entries. The log repeats 99, but the parts follow the
  // list.
  fake.queue("POST", kInitiate, Answer::json(initiate_answer(all, 99)));
  // An empty completion answer is enough. The reply is the report id from the initiate answer.
  fake.queue("POST", kComplete, Answer::json("{}"));
  const auto reply = start_upload(sparse_file("total.txt", kMultipartThreshold)).get();
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value, "report-x");
  EXPECT_EQ(storage_puts().size(), 10u);
  EXPECT_TRUE(
      logged(spdlog::level::info, "Multipart upload initiated: 99 parts for report report-x"));
  EXPECT_TRUE(logged(spdlog::level::info, "Part 10/10 uploaded (10485760 bytes)"));
}

TEST_F(MultipartUploadTest, InitiateFailuresAbortNothing) {
  Answer dropped;
  dropped.drop = Answer::Drop::kBeforeHead;
  // 2147483648 is one past the largest 32-bit signed value, so that part number fails parsing just
  // as the missing fields do.
  const std::pair<std::optional<Answer>, std::string> cases[] = {
      {Answer::text(409, "taken"), "Initiate multipart failed (409 Conflict): taken"},
      {dropped, "Failed to initiate multipart upload"},
      {Answer::json(R"({"data":{"reportId":"r"}})"), "Failed to parse initiate multipart response"},
      {Answer::json(initiate_answer({2147483648}, 1)),
       "Failed to parse initiate multipart response"},
  };
  const auto file = sparse_file("initiate.txt", kMultipartThreshold);
  for (const auto& [answer, error] : cases) {
    SCOPED_TRACE(error);
    // Standing for the call: a kept connection that ends before an answer is tried once
    // more on a fresh one, as HTTP clients do.
    fake.on("POST", kInitiate, *answer);
    const auto reply = start_upload(file).get();
    // The route is removed so the next case's answer replaces it.
    fake.forget("POST", kInitiate);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, error);
    EXPECT_TRUE(logged(spdlog::level::err, "Failed to initiate multipart upload: " + error));
    const auto record = records().back();
    EXPECT_EQ(record.status, UploadStatus::kFailed);
    // Initiate never issued a report, so the record has no report id.
    EXPECT_EQ(record.report_id, "");
    EXPECT_EQ(record.error_message, "Failed to initiate upload: " + error);
  }
  // Without a token the upload fails before any request. The message still goes through the
  // initiate prefix.
  set_uploader_token(h.state->file_uploader, std::nullopt);
  const auto reply = start_upload(file).get();
  EXPECT_EQ(reply.value, "No access token available");
  EXPECT_EQ(records().back().error_message, "Failed to initiate upload: No access token available");
  // None of these failures started an upload, so there is nothing to abort and no part to write.
  EXPECT_TRUE(fake.requests_to("POST", kAbort).empty());
  EXPECT_TRUE(storage_puts().empty());
}

TEST_F(MultipartUploadTest, AFailedCompletionAbortsAndAFailedAbortIsOnlyLogged) {
  fake.set_storage_body_limit(0);
  // Completion fails once, and the abort that follows fails too.
  fake.queue("POST", kComplete, Answer::text(500, "later"));
  fake.queue("POST", kAbort, Answer::text(502, "gone"));
  const auto reply = start_upload(sparse_file("complete.txt", kMultipartThreshold)).get();
  EXPECT_FALSE(reply.ok);
  // The reply carries the completion error, not the abort error. The abort failure appears only as
  // a warning.
  EXPECT_EQ(reply.value, "Complete multipart failed (500 Internal Server Error): later");
  EXPECT_EQ(fake.requests_to("POST", kAbort).size(), 1u);
  EXPECT_TRUE(logged(spdlog::level::err,
                     "Failed to complete multipart upload: Complete multipart failed (500 "
                     "Internal Server Error): later"));
  EXPECT_TRUE(logged(spdlog::level::warn,
                     "Failed to abort multipart upload: Abort multipart failed (502 Bad Gateway): "
                     "gone"));
  const auto record = records().back();
  EXPECT_EQ(record.status, UploadStatus::kFailed);
  EXPECT_EQ(
      record.error_message,
      "Failed to complete upload: Complete multipart failed (500 Internal Server Error): later");
}

// A file cut short after the upload began never completes as if it were whole.
TEST_F(MultipartUploadTest, AFileThatShrankFailsItsMissingPart) {
  fake.set_storage_body_limit(0);
  const auto file = sparse_file("shrink.txt", kMultipartThreshold);
  // The latch holds the initiate answer, so the file can be shortened after its size was read but
  // before any part is read.
  auto initiate_hold = std::make_shared<testing::Latch>();
  fake.on("POST", kInitiate, [&] {
    Answer answer = Answer::json(initiate_answer({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10));
    answer.latch = initiate_hold;
    return answer;
  }());
  fake.on("POST", kAbort, Answer::json("{}"));
  auto reply = start_upload(file);
  ASSERT_TRUE(initiate_hold->wait_for_arrivals(1));
  // At 95 MiB, part 10 starts at 94,371,840 bytes but only 5 MiB remain. Its 10,485,760-byte read
  // cannot be filled.
  std::filesystem::resize_file(file, 95 * kMiB);
  initiate_hold->release();
  // No test step advances the clock here, so a part waiting for a retry would leave no reply
  // within 60 s.
  const auto answer = reply_within(reply, 60s);
  ASSERT_TRUE(answer) << "the part waits for a retry";
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value, "failed to fill whole buffer");
  EXPECT_TRUE(fake.requests_to("POST", kComplete).empty());
  EXPECT_EQ(fake.requests_to("POST", kAbort).size(), 1u);
  // The file's own fault: the missing part is neither sent nor tried again.
  EXPECT_EQ(puts_to("parts/up/10"), 0u);
  EXPECT_FALSE(logs.any_contains("Retrying part"));
}

}  // namespace
}  // namespace quillmar::upload
