// Uploads a key's log of about 200 MB (a buffer file made at run time from the real
// combat logs in a private temporary folder that is removed afterwards) to the fake
// backend and storage, the uploading process measured by /usr/bin/time -v; checks that
// the stored object is the key's lines joined. Target: peak resident memory under
// 64 MB. For comparison it also measures the lines read back, joined and compressed
// in memory.
//
//   key_upload_bench [megabytes]      (QUILLMAR_TESTDATA names the data folder)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "backend/api_client.h"
#include "bench_support.h"
#include "platform/private_temp_dir.h"
#include "support/clock.h"
#include "support/files.h"
#include "support/guarded.h"
#include "support/gzip.h"
#include "support/http_client.h"
#include "support/parallel_gzip.h"
#include "testing/fake_backend.h"
#include "testing/gunzip.h"
#include "upload/session_log_upload.h"
#include "watcher/session_buffer.h"

namespace {

using namespace quillmar;
namespace fs = std::filesystem;

constexpr const char* kHeader = "COMBAT_LOG_VERSION,20,ADVANCED_LOG_ENABLED,1";

// Measured mode: the key's upload against the backend at `api_base`.
int upload_once(const fs::path& file, const std::string& api_base) {
  auto http = support::HttpClient::create({.timeout = std::chrono::seconds(30),
                                           .connect_timeout = std::chrono::seconds(10),
                                           .user_agent = "Quillmar-Desktop/1.5.4"});
  if (!http)
    return 1;
  backend::ApiClient client(
      support::make_shared_guarded<std::optional<std::string>>(std::string("token")),
      std::move(*http), nullptr, api_base);
  support::SystemClock clock;
  auto report = upload::upload_mplus_log(client, clock, upload::KeyLog{{kHeader}, file},
                                         "The Example Vault", 12, true, false);
  if (!report) {
    std::fprintf(stderr, "%s\n", report.error().chain().c_str());
    return 1;
  }
  std::printf("%s\n", report->c_str());
  return 0;
}

// Measured mode, for comparison: the lines read back, joined and compressed in memory.
int in_memory_once(const fs::path& file) {
  watcher::SessionBuffer buffer;
  buffer.header_lines = {kHeader};
  buffer.temp_path = file;
  const auto lines = watcher::read_buffer_lines(buffer);
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0)
      joined.push_back('\n');
    joined += lines[i];
  }
  auto packed = support::gzip_bytes(joined);
  std::printf("%zu\n", packed ? packed->size() : 0);
  return packed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--upload")
    return upload_once(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[1]) == "--in-memory")
    return in_memory_once(argv[2]);

  const double megabytes = argc > 1 ? std::atof(argv[1]) : 200.0;
  // Held for the whole run: an unheld folder is a leftover to any other start's sweep.
  platform::PrivateTempDir holder;
  auto folder = holder.get();
  if (!folder)
    bench::die("no temporary folder: " + folder.error().message());
  const fs::path file = bench::write_buffer_file(
      *folder, bench::sample_lines(), static_cast<std::uint64_t>(megabytes * 1e6), "key.log");
  const double size_mb = static_cast<double>(fs::file_size(file)) / 1e6;

  testing::FakeBackend fake;
  fake.on("POST", "/api/realtime/presign-upload",
          testing::Answer::json(R"({"data":{"uploadUrl":")" + fake.storage_url("key-log") +
                                R"(","reportId":"report-1"}})"));
  const auto upload =
      bench::run_measured(*folder, {bench::self_path(), "--upload", file, fake.base_url()});
  const auto in_memory = bench::run_measured(*folder, {bench::self_path(), "--in-memory", file});

  // The stored object is the header and the buffer's lines, joined.
  const auto stored = fake.stored("key-log");
  auto text = support::read_file(file);
  bool same = false;
  if (stored && text) {
    text->pop_back();  // the last line's line feed: the lines are joined
    const auto back = testing::gunzip(*stored);
    same =
        back.members == 1 && back.data.size() == std::string(kHeader).size() + 1 + text->size() &&
        back.data.compare(0, std::string(kHeader).size() + 1, std::string(kHeader) + "\n") == 0 &&
        back.data.compare(std::string(kHeader).size() + 1, std::string::npos, *text) == 0;
  }
  std::error_code ignored;
  fs::remove_all(*folder, ignored);

  std::printf("cores: %u, compressor threads: %u, load average at start: %s", bench::cores(),
              support::default_gzip_threads(), bench::load_average().c_str());
  std::printf("%.1f MB key log\n", size_mb);
  std::printf("  streamed upload:          %6.2f s  peak RSS %7ld KiB  stored %.2f MB, %s\n",
              upload.seconds, upload.peak_rss_kib, stored ? stored->size() / 1e6 : 0.0,
              same ? "decompresses to the key's lines" : "DIFFERS from the key's lines");
  std::printf("  read back, joined, gzip in memory (no upload): %6.2f s  peak RSS %7ld KiB\n",
              in_memory.seconds, in_memory.peak_rss_kib);
  std::printf("target: peak RSS under 64 MB (65536 KiB): %s\n",
              upload.peak_rss_kib < 65536 && same ? "met" : "NOT met");
  return 0;
}
