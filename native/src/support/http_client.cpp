#include "support/http_client.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/files.h"

namespace quillmar::support {
namespace {

std::string to_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool has_forbidden_bytes(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool is_token(std::string_view name) {
  if (name.empty())
    return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
  });
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The cause under the system's error text when the caller's descriptor failed.
constexpr std::string_view kBodyFileCause = "reading the request body from its file";

// Feeds the request body to curl from memory or from a range of a file: one the
// client opened from its path, or the caller's descriptor.
struct BodySource {
  std::string_view memory;
  int fd = -1;
  bool owns_fd = false;  // opened from the body's path: closed here
  std::uint64_t remaining = 0;
  bool read_failed = false;
  // Why a read of the file failed: its errno, or 0 for an early end.
  int fd_errno = 0;
  // The whole body, so that curl can start it again: a reused connection that the
  // server had closed meanwhile makes curl send the request anew on a fresh one.
  std::string_view whole_memory;
  std::uint64_t file_offset = 0;
  std::uint64_t length = 0;

  BodySource() = default;
  BodySource(const BodySource&) = delete;
  BodySource& operator=(const BodySource&) = delete;
  ~BodySource() {
    if (owns_fd)
      ::close(fd);
  }

  static int seek(void* user, curl_off_t offset, int origin) {
    auto* self = static_cast<BodySource*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > self->length)
      return CURL_SEEKFUNC_CANTSEEK;
    const auto at = static_cast<std::uint64_t>(offset);
    // A file's reads name their own position.
    if (self->fd < 0)
      self->memory = self->whole_memory.substr(static_cast<std::size_t>(at));
    self->remaining = self->length - at;
    return CURL_SEEKFUNC_OK;
  }

  static std::size_t read(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<BodySource*>(user);
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(size * count, self->remaining));
    if (wanted == 0)
      return 0;
    if (self->fd >= 0)
      return read_fd(self, buffer, wanted);
    std::memcpy(buffer, self->memory.data(), wanted);
    self->memory.remove_prefix(wanted);
    self->remaining -= wanted;
    return wanted;
  }

  static std::size_t read_fd(BodySource* self, char* buffer, std::size_t wanted) {
    const std::uint64_t at = self->file_offset + (self->length - self->remaining);
    ssize_t got = 0;
    do {
      got = ::pread(self->fd, buffer, wanted, static_cast<off_t>(at));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      self->fd_errno = got < 0 ? errno : 0;
      self->read_failed = true;
      return CURL_READFUNC_ABORT;
    }
    self->remaining -= static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
  }

  // A failed read of the caller's descriptor names the system's error under
  // kBodyFileCause; one of a file opened here keeps its plain text.
  Error read_failure() const {
    if (owns_fd)
      return Error("failed to read the request body from its file");
    return Error(std::string(kBodyFileCause))
        .context(fd_errno != 0 ? errno_text(fd_errno) : "failed to fill whole buffer");
  }
};

struct Transfer {
  CURL* curl = nullptr;
  const HttpRequest* request = nullptr;
  HttpResponse response;
  bool cancelled_by_reader = false;
  // The response body taken so far, and its limit.
  std::uint64_t max_body = 0;
  std::uint64_t received = 0;
  bool too_large = false;
  // The status of the head being read, and whether a final (non-1xx) head has ended.
  int head_status = 0;
  bool final_head_complete = false;

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
      line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A new response (after an interim 1xx): forget what came before.
      self->response.headers.clear();
      const auto blank = line.find(' ');
      self->head_status = blank == std::string_view::npos
                              ? 0
                              : std::atoi(std::string(line.substr(blank + 1, 3)).c_str());
      return length;
    }
    if (line.empty()) {
      if (self->head_status >= 200)
        self->final_head_complete = true;
      return length;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
      return length;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
      value.remove_suffix(1);
    self->response.headers.emplace_back(to_lower(line.substr(0, colon)), std::string(value));
    return length;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    long status = 0;
    curl_easy_getinfo(self->curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t announced = -1;
    curl_easy_getinfo(self->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // A body announced too large is refused before any of it is taken; one that comes
    // without a length stops at the limit.
    if ((announced >= 0 && static_cast<std::uint64_t>(announced) > self->max_body) ||
        length > self->max_body - self->received) {
      self->too_large = true;
      return 0;  // a short write makes curl stop with a write error
    }
    self->received += length;
    // Only a successful response is streamed: an error page is no part of the download.
    if (self->request->on_body_chunk && status >= 200 && status < 300) {
      std::optional<std::uint64_t> total;
      if (announced >= 0)
        total = static_cast<std::uint64_t>(announced);
      if (!self->request->on_body_chunk(std::string_view(data, length), total)) {
        self->cancelled_by_reader = true;
        return 0;  // a short write makes curl stop with a write error
      }
      return length;
    }
    self->response.body.append(data, length);
    return length;
  }

  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<Transfer*>(user);
    return self->request->cancel.stop_requested() ? 1 : 0;
  }
};

bool header_set(const HttpRequest& request, std::string_view name) {
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [&](const auto& h) { return to_lower(h.first) == name; });
}

}  // namespace

// Idle transfer handles, each with the connections it keeps open: a request takes one
// and gives it back, so that the next request reuses its connection. libcurl's
// connection cache must not be shared between threads at once, so a handle serves one
// request at a time and requests at the same time get handles of their own.
class HttpClient::Connections {
 public:
  Connections() = default;
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;
  ~Connections() {
    for (CURL* handle : idle_)
      curl_easy_cleanup(handle);
  }

  // A handle to use, or null when none can be made.
  CURL* take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        CURL* handle = idle_.back();
        idle_.pop_back();
        return handle;
      }
    }
    return curl_easy_init();
  }

  // Forgets the request's options, keeping the open connections.
  void give_back(CURL* handle) {
    curl_easy_reset(handle);
    {
      std::lock_guard lock(mutex_);
      if (idle_.size() < kMaxIdle) {
        idle_.push_back(handle);
        return;
      }
    }
    curl_easy_cleanup(handle);
  }

 private:
  static constexpr std::size_t kMaxIdle = 4;
  std::mutex mutex_;
  std::vector<CURL*> idle_;
};

bool failed_reading_body_file(const Error& error) {
  return !error.causes().empty() && error.causes().front() == kBodyFileCause;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  const std::string wanted = to_lower(name);
  for (const auto& [key, value] : headers) {
    if (key == wanted)
      return value;
  }
  return std::nullopt;
}

Result<HttpClient> HttpClient::create(HttpClientConfig config) {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return fail("failed to initialise the HTTP library");
  }
  if (has_forbidden_bytes(config.user_agent))
    return fail("invalid user agent");
  return HttpClient(std::move(config), std::make_shared<Connections>());
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name) || has_forbidden_bytes(value)) {
      return fail(
          "invalid header: header names must be tokens and values must not hold CR, LF or NUL");
    }
  }
  if (has_forbidden_bytes(request.url) || request.url.find(' ') != std::string::npos) {
    return fail("invalid URL");
  }

  BodySource body;
  bool has_body = false;
  if (const auto* text = std::get_if<std::string>(&request.body)) {
    body.memory = *text;
    body.whole_memory = *text;
    body.remaining = text->size();
    has_body = true;
  } else if (const auto* range = std::get_if<FileRange>(&request.body); range && range->fd >= 0) {
    body.fd = range->fd;
    struct stat info {};
    if (::fstat(body.fd, &info) != 0) {
      body.fd_errno = errno;
      return fail(body.read_failure());
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (range->offset > size || range->length > size - range->offset)
      return fail(body.read_failure());
    body.remaining = range->length;
    body.file_offset = range->offset;
    has_body = true;
  } else if (range) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(range->path, ec);
    if (ec)
      return fail(ec.message());
    if (range->offset > size || range->length > size - range->offset) {
      return fail("the body's file range lies beyond the end of the file");
    }
    body.fd = ::open(range->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (body.fd < 0)
      return fail(std::strerror(errno));
    body.owns_fd = true;
    body.remaining = range->length;
    body.file_offset = range->offset;
    has_body = true;
  }
  body.length = body.remaining;
  const auto body_size = static_cast<curl_off_t>(body.remaining);

  const auto give_back = [connections = connections_.get()](CURL* handle) {
    connections->give_back(handle);
  };
  std::unique_ptr<CURL, decltype(give_back)> curl(connections_->take(), give_back);
  if (!curl)
    return fail("failed to create an HTTP transfer");
  CURL* c = curl.get();
  Transfer transfer;
  transfer.curl = c;
  transfer.request = &request;
  transfer.max_body = request.max_body_bytes.value_or(config_.max_body_bytes);

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Idle kept connections are checked, so that a dead one is noticed before reuse.
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  if (!config_.user_agent.empty())
    curl_easy_setopt(c, CURLOPT_USERAGENT, config_.user_agent.c_str());
  if (const auto timeout = request.timeout ? request.timeout : config_.timeout) {
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout->count()));
  }
  if (const auto connect =
          request.connect_timeout ? request.connect_timeout : config_.connect_timeout) {
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect->count()));
  }
  if (request.stall_limit) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(request.stall_limit->bytes_per_second));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(request.stall_limit->period.count()));
  }

  const std::string& method = request.method;
  if (method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method == "PUT") {
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, body_size);
  } else {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
    if (method != "POST")
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (method != "GET" && method != "HEAD") {
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &BodySource::read);
    curl_easy_setopt(c, CURLOPT_READDATA, &body);
    curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, &BodySource::seek);
    curl_easy_setopt(c, CURLOPT_SEEKDATA, &body);
  } else if (has_body) {
    return fail("a " + method + " request carries no body");
  }

  curl_slist* raw_headers = nullptr;
  const auto append = [&](const std::string& line) {
    raw_headers = curl_slist_append(raw_headers, line.c_str());
  };
  for (const auto& [name, value] : request.headers) {
    // curl drops "Name:" lines; "Name;" sends a header with an empty value.
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  // Only the caller's headers: none of curl's own defaults.
  if (!header_set(request, "accept"))
    append("Accept:");
  if (!header_set(request, "content-type"))
    append("Content-Type:");
  append("Expect:");
  std::unique_ptr<curl_slist, SlistDeleter> header_list(raw_headers);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());

  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  const CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) {
    if (body.read_failed)
      return fail(body.read_failure());
    if (transfer.too_large) {
      const std::string why =
          "the response is larger than " + std::to_string(transfer.max_body) + " bytes";
      if (request.keep_head_on_body_failure && transfer.final_head_complete) {
        transfer.response.status = transfer.head_status;
        transfer.response.body.clear();
        transfer.response.body_error = why;
        return std::move(transfer.response);
      }
      return fail(why);
    }
    if (transfer.cancelled_by_reader || code == CURLE_ABORTED_BY_CALLBACK) {
      return fail("the transfer was cancelled");
    }
    // curl_easy_strerror names the failure only; the URL and headers stay out of it.
    if (request.keep_head_on_body_failure && transfer.final_head_complete) {
      transfer.response.status = transfer.head_status;
      transfer.response.body_error = curl_easy_strerror(code);
      return std::move(transfer.response);
    }
    return fail(curl_easy_strerror(code));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<int>(status);
  return std::move(transfer.response);
}

}  // namespace quillmar::support
