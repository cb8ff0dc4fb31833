/*
 * Exercises FakeBackend from the outside through the product's own HTTP client, so each test sends
 * real requests over loopback and then checks what the fake answered or recorded. The send helper
 * builds a fresh client for every call, which is why separate calls count as separate connections,
 * while one client reused in a loop keeps a single connection alive. The tests cover answer order,
 * connection counting, socket options, storage bodies and ETags, latches that hold an answer, and
 * the control routes scripted with JSON bodies.
 */
#include "testing/fake_backend.h"

#include <gtest/gtest.h>

#include "support/http_client.h"
#include "testing/sockets.h"

namespace quillmar::testing {
namespace {

// Each call opens its own connection, and an empty body leaves request.body unset. A failed send
// is reported as a non-fatal test failure and yields a default HttpResponse, so the caller's
// checks still run and fail on its fields.
support::HttpResponse send(const std::string& method, const std::string& url,
                           std::string body = {}) {
  auto client = support::HttpClient::create({.timeout = std::chrono::seconds(10)});
  support::HttpRequest request;
  request.method = method;
  request.url = url;
  if (!body.empty())
    request.body = std::move(body);
  request.keep_head_on_body_failure = true;
  auto response = client->send(request);
  EXPECT_TRUE(response) << response.error().message();
  return response ? *response : support::HttpResponse{};
}

TEST(FakeBackendTest, QueuedAnswersComeBeforeTheStandingOneAndEverythingIsRecorded) {
  FakeBackend fake;
  fake.on("GET", "/a", Answer::json("standing"));
  fake.queue("GET", "/a", Answer::text(503, "first"));
  // The queued 503 is used once and then gone; the query is kept raw, so the record splits
  // "/a?x=%20y" into path and query without decoding %20.
  EXPECT_EQ(send("GET", fake.base_url() + "/a?x=%20y").status, 503);
  EXPECT_EQ(send("GET", fake.base_url() + "/a").body, "standing");
  EXPECT_EQ(send("GET", fake.base_url() + "/a").body, "standing");
  // Nothing is scripted for /b, so it gets 404 but is still recorded, making four requests, three
  // of them GET /a.
  EXPECT_EQ(send("GET", fake.base_url() + "/b").status, 404);
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, "/a?x=%20y");
  EXPECT_EQ(requests[0].path, "/a");
  EXPECT_EQ(requests[0].query, "x=%20y");
  EXPECT_EQ(fake.requests_to("GET", "/a").size(), 3u);
}

TEST(FakeBackendTest, CountsConnections) {
  FakeBackend fake;
  send("GET", fake.base_url() + "/a");
  send("GET", fake.base_url() + "/a");
  EXPECT_EQ(fake.connection_count(), 2u);  // a client each
  auto client = support::HttpClient::create({.timeout = std::chrono::seconds(10)});
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(client->send({.url = fake.base_url() + "/a"}));
  EXPECT_EQ(fake.connection_count(), 3u);
}

// Requests one after the other on a kept connection are answered at once: an answer's
// body is not held back until the client's delayed acknowledgement of its head.
TEST(FakeBackendTest, AKeptConnectionSendsAnswersWithoutDelay) {
  FakeBackend fake;
  auto client = support::HttpClient::create({.timeout = std::chrono::seconds(10)});
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(client->send({.url = fake.base_url() + "/a"}));
  EXPECT_EQ(fake.connection_count(), 1u);
  // The single accepted socket must report no-delay switched on.
  EXPECT_EQ(nodelay_of_accepted_sockets(fake.port()), std::vector<bool>{true});
}

TEST(FakeBackendTest, StorageKeepsBodiesAndLatchesHoldAnswers) {
  FakeBackend fake;
  // By default the storage ETag is quoted, so its first character is a double quote.
  EXPECT_EQ(send("PUT", fake.storage_url("k/1"), "bytes").header("etag").value_or("").front(), '"');
  EXPECT_EQ(fake.stored("k/1"), "bytes");
  fake.set_storage_etag(false);
  // After set_storage_etag(false) the storage answer has no ETag header at all.
  EXPECT_FALSE(send("PUT", fake.storage_url("k/2"), "x").header("etag"));

  auto latch = std::make_shared<Latch>();
  Answer held = Answer::json("late");
  held.latch = latch;
  fake.on("GET", "/held", held);
  // The request runs on its own thread because its answer waits at the latch; waiting for one
  // arrival before release shows the answer really was held.
  std::thread client([&] { EXPECT_EQ(send("GET", fake.base_url() + "/held").body, "late"); });
  EXPECT_TRUE(latch->wait_for_arrivals(1));
  latch->release();
  client.join();
}

TEST(FakeBackendTest, ControlRoutesScriptTheFakeFromOutside) {
  FakeBackend fake;
  fake.enable_control_routes();
  // Scripts GET /api/guilds/my with requireToken; the plain GET sent later carries no bearer
  // token, so it must get 401 once the token is set.
  EXPECT_EQ(send("POST", fake.base_url() + "/__fake/answer",
                 R"({"method":"GET","path":"/api/guilds/my","status":200,"body":"{\"data\":[]}",)"
                 R"("requireToken":true})")
                .status,
            200);
  EXPECT_EQ(send("POST", fake.base_url() + "/__fake/token", R"({"token":"tok"})").status, 200);
  EXPECT_EQ(send("GET", fake.base_url() + "/api/guilds/my").status, 401);
  // A JSON array instead of an object is refused with 400.
  EXPECT_EQ(send("POST", fake.base_url() + "/__fake/answer", "[]").status, 400);
  const auto recorded = send("GET", fake.base_url() + "/__fake/requests");
  const auto list = nlohmann::json::parse(recorded.body);
  // Only the GET is in the list, so the /__fake/ calls before it were not recorded there.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["target"], "/api/guilds/my");
}

}  // namespace
}  // namespace quillmar::testing
