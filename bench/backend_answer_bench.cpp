// What a backend answer costs in memory: hostile answers (millions of tiny values, a
// part list of 100,000 entries) and the largest legitimate one (a multipart part list
// for 2,000 and 10,000 parts with long presigned addresses), each read by the real
// client in a process of its own measured by /usr/bin/time -v, from the fake backend on
// 127.0.0.1 in this process. Each process also reports its resident memory after the
// call, to show what it gives back. The sparse files of the multipart cases live in a
// private temporary folder that is removed afterwards.
//
//   backend_answer_bench
//   backend_answer_bench --guilds API            (measured: one guild list call)
//   backend_answer_bench --multipart API FILE    (measured: one upload by hand)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "backend/api_client.h"
#include "backend/guilds.h"
#include "bench_support.h"
#include "config/build_config.h"
#include "platform/private_temp_dir.h"
#include "support/clock.h"
#include "support/guarded.h"
#include "support/http_client.h"
#include "support/runtime.h"
#include "testing/fake_backend.h"
#include "upload/file_uploader.h"
#include "upload/multipart_parts.h"
#include "upload/presigned_upload.h"

namespace {

using namespace quillmar;
namespace fs = std::filesystem;

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(name + ":"))
      return std::atol(line.c_str() + name.size() + 1);
  }
  return -1;
}

void print_outcome(bool ok, const std::string& text) {
  std::printf("%s|%ld|%ld|%s\n", ok ? "ok" : "failed", status_kib("VmRSS"), status_kib("VmHWM"),
              text.c_str());
}

int guilds_once(const std::string& api_base) {
  auto http = support::HttpClient::create({.timeout = std::chrono::seconds(30),
                                           .connect_timeout = std::chrono::seconds(10),
                                           .user_agent = std::string(config::kUserAgent)});
  if (!http)
    return 1;
  backend::ApiClient client(
      support::make_shared_guarded<std::optional<std::string>>(std::string("token")),
      std::move(*http), nullptr, api_base);
  auto guilds = backend::get_my_guilds(client);
  print_outcome(guilds.has_value(),
                guilds ? std::to_string(guilds->size()) + " guilds" : guilds.error().chain());
  return 0;
}

int multipart_once(const std::string& api_base, const std::string& file) {
  support::Runtime runtime;
  support::SystemClock clock;
  auto http = support::HttpClient::create(
      {.timeout = std::chrono::seconds(300), .user_agent = std::string(config::kUserAgent)});
  if (!http)
    return 1;
  upload::FileUploader uploader(std::move(*http), api_base);
  uploader.set_auth_token("bench-token");
  auto report = upload::upload_log_file(uploader, {runtime, clock}, file, false);
  runtime.shutdown();
  print_outcome(report.has_value(), report ? *report : report.error().chain());
  return 0;
}

// A sparse file of `size` bytes.
fs::path sparse_file(const fs::path& folder, const std::string& name, std::uint64_t size) {
  const fs::path path = folder / name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0)
    bench::die("cannot make " + path.string());
  ::close(fd);
  return path;
}

// An initiate answer listing parts 1 to `parts`, each address `url_bytes` long; the
// addresses lead to a route the fake does not know, so the first part fails (after its
// retries) and the upload is aborted.
std::string initiate_answer(const testing::FakeBackend& fake, int parts, std::size_t url_bytes) {
  std::string out =
      R"({"data":{"reportId":"report-1","uploadId":"upload-1","key":"logs/x.txt","totalParts":)" +
      std::to_string(parts) + R"(,"expiresAt":"2030-01-01T00:00:00Z","partUrls":[)";
  for (int part = 1; part <= parts; ++part) {
    std::string url = fake.base_url() + "/refused/" + std::to_string(part) + "?X-Signature=";
    url.resize(std::max(url.size(), url_bytes), 'a');
    if (part > 1)
      out += ',';
    out += R"({"partNumber":)" + std::to_string(part) + R"(,"uploadUrl":")" + url + "\"}";
  }
  out += "]}}";
  return out;
}

struct Case {
  std::string name;
  std::size_t answer_bytes = 0;
  bench::Measured measured;
  std::string outcome;
  long rss_after_kib = 0;
};

Case run_case(const fs::path& work, std::string name, std::size_t answer_bytes,
              const std::vector<std::string>& argv) {
  Case result{std::move(name), answer_bytes, bench::run_measured(work, argv), "", 0};
  // "ok|<rss>|<hwm>|<text>"
  const auto& out = result.measured.out;
  const auto first = out.find('|');
  const auto second = out.find('|', first + 1);
  const auto third = out.find('|', second + 1);
  if (first == std::string::npos || third == std::string::npos)
    bench::die("no outcome from " + result.name + ": " + out);
  result.rss_after_kib = std::atol(out.c_str() + first + 1);
  result.outcome = out.substr(0, first) + ": " + out.substr(third + 1);
  while (!result.outcome.empty() && result.outcome.back() == '\n')
    result.outcome.pop_back();
  if (result.outcome.size() > 150)
    result.outcome = result.outcome.substr(0, 150) + "...";
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--guilds")
    return guilds_once(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "--multipart")
    return multipart_once(argv[2], argv[3]);

  // Held for the whole run: an unheld folder is a leftover to any other start's sweep.
  platform::PrivateTempDir holder;
  auto folder = holder.get();
  if (!folder)
    bench::die("no temporary folder: " + folder.error().message());
  testing::FakeBackend fake;
  fake.on("POST", "/api/reports/multipart/abort", testing::Answer::json("{}"));
  const std::string self = bench::self_path();
  std::vector<Case> cases;

  const std::string one_guild =
      R"({"data":[{"guildId":"g1","region":"eu","realmSlug":"silvermoon","guildName":"Quill",)"
      R"("characterCount":2,"characterNames":["Ana","Bo"]}]})";
  fake.on("GET", "/api/guilds/my", testing::Answer::json(one_guild));
  cases.push_back(
      run_case(*folder, "one guild", one_guild.size(), {self, "--guilds", fake.base_url()}));

  // Five million empty objects in 15 MiB.
  std::string empties = R"({"data":[{})";
  empties.reserve(15 << 20);
  while (empties.size() + 5 < (15u << 20))
    empties += ",{}";
  empties += "]}";
  fake.on("GET", "/api/guilds/my", testing::Answer::json(empties));
  cases.push_back(
      run_case(*folder, "5 million {}", empties.size(), {self, "--guilds", fake.base_url()}));
  empties = {};

  struct PartCase {
    const char* name;
    int parts;        // entries in the answer
    int file_parts;   // parts of the file
    std::size_t url;  // bytes of each address
  };
  const PartCase part_cases[] = {
      {"100,000 entries, 100 MiB file", 100000, 10, 40},
      {"2,000 parts (20 GB file), 1 KB addresses", 2000, 2000, 1000},
      {"10,000 parts (105 GB file), 1.5 KB addresses", 10000, 10000, 1500},
  };
  for (const auto& c : part_cases) {
    const auto file = sparse_file(*folder, "log.txt",
                                  static_cast<std::uint64_t>(c.file_parts) * upload::kPartSize);
    const std::string answer = initiate_answer(fake, c.parts, c.url);
    fake.on("POST", "/api/reports/multipart/initiate", testing::Answer::json(answer));
    cases.push_back(run_case(*folder, c.name, answer.size(),
                             {self, "--multipart", fake.base_url(), file.string()}));
    fs::remove(file);
  }

  std::error_code ignored;
  fs::remove_all(*folder, ignored);

  std::printf("cores: %u, load average at start: %s", bench::cores(),
              bench::load_average().c_str());
  std::printf("%-46s %9s %12s %12s  %s\n", "answer", "MB", "peak KiB", "after KiB", "outcome");
  for (const auto& c : cases) {
    std::printf("%-46s %9.2f %12ld %12ld  %s\n", c.name.c_str(),
                static_cast<double>(c.answer_bytes) / 1e6, c.measured.peak_rss_kib, c.rss_after_kib,
                c.outcome.c_str());
  }
  return 0;
}
