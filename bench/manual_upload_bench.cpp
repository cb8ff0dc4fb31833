// Uploads a 2 GiB file by hand (sparse, made at run time in a temporary folder that is
// removed afterwards) to the fake storage on 127.0.0.1 through the uploader, in a
// process of its own measured by `/usr/bin/time -v`, and sends the same file with one
// `curl -T` to the same storage. Targets: peak resident memory of the uploading
// process under 64 MB, throughput at least that of curl.
//
//   manual_upload_bench [gibibytes]        (default 2)
//   manual_upload_bench --upload API FILE  (the measured uploader, started by the above)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/build_config.h"
#include "platform/private_temp_dir.h"
#include "support/clock.h"
#include "support/http_client.h"
#include "support/runtime.h"
#include "testing/fake_backend.h"
#include "upload/file_uploader.h"
#include "upload/multipart_parts.h"
#include "upload/presigned_upload.h"

extern char** environ;

namespace {

using namespace quillmar;
namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

// Thrown so that the temporary folder is removed on the way out.
struct Failure {
  std::string message;
};

[[noreturn]] void die(const std::string& message) {
  throw Failure{message};
}

int run_uploader(const std::string& api_base, const std::string& file) {
  support::Runtime runtime;
  support::SystemClock clock;
  auto http = support::HttpClient::create(
      {.timeout = std::chrono::seconds(300), .user_agent = std::string(config::kUserAgent)});
  if (!http)
    die("cannot build the HTTP client: " + http.error().message());
  upload::FileUploader uploader(std::move(*http), api_base);
  uploader.set_auth_token("bench-token");
  auto report = upload::upload_log_file(uploader, {runtime, clock}, file, false);
  runtime.shutdown();
  if (!report)
    die("upload failed: " + report.error().message());
  std::printf("%s\n", report->c_str());
  return 0;
}

// A sparse file whose every MiB begins with its own offset.
void make_file(const fs::path& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0)
    die("cannot make the file");
  for (std::uint64_t offset = 0; offset < size; offset += 1 << 20) {
    char stamp[24];
    const int length =
        std::snprintf(stamp, sizeof stamp, "@%015llx\n", static_cast<unsigned long long>(offset));
    if (::pwrite(fd, stamp, static_cast<std::size_t>(length), static_cast<off_t>(offset)) !=
        length) {
      die("cannot write the file");
    }
  }
  ::close(fd);
}

struct Measured {
  double seconds = 0;
  long peak_kib = 0;
};

// Runs the command under /usr/bin/time -v; its report goes to `report`.
Measured run_timed(std::vector<std::string> command, const fs::path& report) {
  std::vector<std::string> args = {"/usr/bin/time", "-v", "-o", report.string()};
  args.insert(args.end(), command.begin(), command.end());
  std::vector<char*> argv;
  for (auto& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    die("cannot start /usr/bin/time");
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double seconds = Seconds(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    die("failed: " + args[4]);
  std::ifstream in(report);
  std::string line;
  long peak = -1;
  while (std::getline(in, line)) {
    const std::string key = "Maximum resident set size (kbytes): ";
    if (const auto at = line.find(key); at != std::string::npos)
      peak = std::stol(line.substr(at + key.size()));
  }
  if (peak < 0)
    die("no peak memory in the report of /usr/bin/time");
  return {seconds, peak};
}

// Every part arrived whole and the fake completed the upload (ETags and order checked).
void check_parts(testing::FakeBackend& fake, const std::string& upload_id, std::uint64_t size) {
  const std::uint64_t parts = (size + upload::kPartSize - 1) / upload::kPartSize;
  for (std::uint64_t n = 1; n <= parts; ++n) {
    const auto stored = fake.stored_object("parts/" + upload_id + "/" + std::to_string(n));
    const auto range = upload::part_range(static_cast<std::int32_t>(n), size);
    if (!stored || stored->size != range.length)
      die("part " + std::to_string(n) + " of " + upload_id + " did not arrive whole");
  }
  const auto upload = fake.multipart_upload(upload_id);
  if (!upload || !upload->completed)
    die(upload_id + " was not completed");
}

void run_bench(const fs::path& folder, double gibibytes) {
  const auto size = static_cast<std::uint64_t>(gibibytes * 1024 * 1024 * 1024);
  if (size < upload::kMultipartThreshold)
    die("the file must be at least 100 MiB");
  const fs::path file = folder / "WoWCombatLog-bench.txt";
  make_file(file, size);

  testing::FakeBackend fake;
  // Bodies are counted as they arrive, neither kept nor hashed: the fake must not be
  // what limits either side.
  fake.set_storage_body_limit(0);
  fake.set_storage_digests(false);
  const std::string self = fs::canonical("/proc/self/exe").string();

  // Two rounds each, alternating, so that neither side alone enjoys a warm cache.
  Measured ours{1e9, 0}, curl{1e9, 0};
  long our_peak = 0;
  for (int round = 1; round <= 2; ++round) {
    const Measured a =
        run_timed({self, "--upload", fake.base_url(), file.string()}, folder / "uploader.time");
    check_parts(fake, "upload-" + std::to_string(round), size);
    if (a.seconds < ours.seconds)
      ours = a;
    our_peak = std::max(our_peak, a.peak_kib);
    const std::string key = "bench/curl-" + std::to_string(round);
    const Measured b = run_timed({"curl", "-sS", "-f", "-T", file.string(), fake.storage_url(key)},
                                 folder / "curl.time");
    const auto stored = fake.stored_object(key);
    if (!stored || stored->size != size)
      die("curl's upload did not arrive whole");
    if (b.seconds < curl.seconds)
      curl = b;
  }

  const double mb = static_cast<double>(size) / 1e6;
  std::printf("cores: %u\n", std::thread::hardware_concurrency());
  std::printf("file: %.2f GiB (%.0f MB), %llu parts of 10 MiB\n", gibibytes, mb,
              static_cast<unsigned long long>((size + upload::kPartSize - 1) / upload::kPartSize));
  std::printf("uploader: %6.2f s  %7.1f MB/s  peak resident %ld KiB (highest of 2 runs)\n",
              ours.seconds, mb / ours.seconds, our_peak);
  std::printf("curl -T:  %6.2f s  %7.1f MB/s  peak resident %ld KiB\n", curl.seconds,
              mb / curl.seconds, curl.peak_kib);
  std::printf("peak memory under 64 MB (65536 KiB): %s\n",
              our_peak < 64 * 1024 ? "met" : "NOT met");
  std::printf("throughput ratio (uploader / curl): %.2f (target >= 1: %s)\n",
              curl.seconds / ours.seconds, ours.seconds <= curl.seconds ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 4 && std::string(argv[1]) == "--upload")
      return run_uploader(argv[2], argv[3]);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "%s\n", failure.message.c_str());
    return 1;
  }
  // Held for the whole run: an unheld folder is a leftover to any other start's sweep.
  platform::PrivateTempDir holder;
  auto folder = holder.get();
  if (!folder) {
    std::fprintf(stderr, "no temporary folder: %s\n", folder.error().message().c_str());
    return 1;
  }
  int status = 0;
  try {
    run_bench(*folder, argc > 1 ? std::atof(argv[1]) : 2.0);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "%s\n", failure.message.c_str());
    status = 1;
  }
  std::error_code ignored;
  fs::remove_all(*folder, ignored);
  return status;
}
