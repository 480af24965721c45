/*
 * Runs one HTTP transfer per call through libcurl's multi interface and turns its outcome into
 * either a response or a classified error. Both send overloads lead to perform, which checks the
 * input, sets up an easy handle, chooses proxy and body, then drives the transfer in a loop. A
 * Transfer on perform's stack is the state shared with the curl callbacks: on_header collects
 * headers and vets redirects, on_body stores or forwards data, and on_progress watches for
 * cancellation. Request bodies reach curl through BodySource or a mime form. Local declaration
 * order matters, since curl holds raw pointers to several of these objects until its handles are
 * gone.
 */
#include "infrastructure/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "infrastructure/loopback_url.hpp"
#include "infrastructure/proxy_env.hpp"

namespace tessarine::infrastructure {
namespace {

// These deleters tie curl's handles to scope, so the many early returns in perform release
// whatever was built up to that point.
struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// unique_ptr skips its deleter for a null pointer, which matters here because fclose must not be
// given null after a failed fopen.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
// Text handed out by curl_url_get belongs to the caller and has to go back through curl_free, not
// delete or free.
struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};

using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using MimePtr = std::unique_ptr<curl_mime, MimeDeleter>;
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;
using CurlText = std::unique_ptr<char, CurlFree>;

// Threads may arrive here together, so call_once runs curl_global_init a single time and the
// others wait for it. The outcome is kept: a failed first attempt is reported again on later
// calls, not retried.
CURLcode global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char can hold for bytes above
           // 127, hence the cast.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips spaces and tabs at both ends, but CR and LF only at the back, where curl's header lines
// carry their line ending. The result is a view into the caller's buffer and must not outlive it.
std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return iequals(header.first, name); });
}

// A CR or LF would let one entry spill into a further header line, and a NUL would cut the line
// short when perform passes it on with c_str().
bool valid_header(const std::pair<std::string, std::string>& header) {
  const auto& [name, value] = header;
  if (name.empty() || name.find_first_of(":\r\n \t", 0) != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return false;
  }
  // The explicit length of 3 keeps the NUL in the search set; as a plain C string the set would
  // end before it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// A raw request body, from memory or streamed from an open file, rewindable for redirects.
class BodySource {
 public:
  // Keeps only a view, so the request's body string must stay alive and unchanged until the
  // transfer ends.
  explicit BodySource(std::string_view memory)
      : memory_(memory), size_(static_cast<curl_off_t>(memory.size())) {}
  BodySource(FilePtr file, curl_off_t size) : file_(std::move(file)), size_(size) {}

  curl_off_t size() const { return size_; }

  // Read callback for curl: a return of 0 means the end of the body. Progress lives in offset_ for
  // memory and in the FILE's own position for files, so offset_ stays unused for a file.
  static size_t read(char* buffer, size_t size, size_t count, void* user) {
    auto* self = static_cast<BodySource*>(user);
    const size_t wanted = size * count;
    if (self->file_) {
      const size_t got = std::fread(buffer, 1, wanted, self->file_.get());
      // A short count alone may just be the end of the file; ferror tells a real read failure
      // apart, and the abort code stops curl from treating it as the body's end.
      if (got < wanted && std::ferror(self->file_.get())) {
        return CURL_READFUNC_ABORT;
      }
      return got;
    }
    const size_t left = self->memory_.size() - self->offset_;
    const size_t take = std::min(left, wanted);
    std::memcpy(buffer, self->memory_.data() + self->offset_, take);
    self->offset_ += take;
    return take;
  }

  // curl calls this to send the body again, for example after a redirect that keeps the method. An
  // offset equal to the size is accepted and leaves nothing to read.
  static int seek(void* user, curl_off_t offset, int origin) {
    auto* self = static_cast<BodySource*>(user);
    if (origin != SEEK_SET || offset < 0 || offset > self->size_) {
      return CURL_SEEKFUNC_CANTSEEK;
    }
    if (self->file_) {
      return fseeko(self->file_.get(), static_cast<off_t>(offset), SEEK_SET) == 0
                 ? CURL_SEEKFUNC_OK
                 : CURL_SEEKFUNC_FAIL;
    }
    self->offset_ = static_cast<size_t>(offset);
    return CURL_SEEKFUNC_OK;
  }

 private:
  std::string_view memory_;
  size_t offset_ = 0;
  FilePtr file_;
  curl_off_t size_ = 0;
};

std::expected<BodySource, std::string> open_body_file(const std::filesystem::path& path) {
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    return std::unexpected(
        fmt::format("Failed to open request body file: {}", std::strerror(errno)));
  }
  struct stat info {};
  // Asking the open handle, not the path, ties the size to the file that will be read. On Linux
  // fopen can open a directory for reading, and a pipe has no size to declare, so other than
  // regular files are turned away.
  if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected(std::string("Request body file is not a readable regular file"));
  }
  return BodySource(std::move(file), static_cast<curl_off_t>(info.st_size));
}

// State of one transfer, reached by the callbacks through their user pointer. It lives on
// perform's stack and is touched only while that thread is inside curl, apart from the stop token,
// which another thread may trigger.
struct Transfer {
  HttpResponse response;
  std::stop_token cancel;
  const BodySink* sink = nullptr;
  CURL* easy = nullptr;
  bool sink_started = false;
  long current_status = 0;           // of the response whose headers are arriving
  bool started_on_loopback = false;  // a test host, which may redirect to plain http on loopback
  bool redirect_refused = false;
};

constexpr std::string_view kRedirectRefused = "Redirect to an address other than https refused";

// Where a redirect from `base` to `location` leads, resolved as curl resolves it.
std::optional<UrlOrigin> redirect_target(const char* base, std::string_view location) {
  UrlPtr url(curl_url());
  const std::string target(location);
  // Setting the base first makes the second call resolve a relative address against it: a location
  // that is only a path keeps the base's scheme and host. A failure at either step gives nullopt,
  // which redirect_allowed treats as a refusal.
  if (!url || base == nullptr || curl_url_set(url.get(), CURLUPART_URL, base, 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, target.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) !=
          CURLUE_OK) {
    return std::nullopt;
  }
  char* resolved = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  const CurlText resolved_text(resolved);
  return url_origin(resolved_text.get());
}

// A redirect never leaves https; only a transfer that began on a loopback host (a test's fake
// server) may also go to plain http on loopback.
bool redirect_allowed(const Transfer& transfer, std::string_view location) {
  const char* current = nullptr;
  // The effective URL is the one last requested, so in a chain the second redirect is resolved
  // against the first one's target, not against the original request.
  curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &current);
  const auto target = redirect_target(current, location);
  return target && secure_or_loopback(*target, transfer.started_on_loopback);
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (transfer->sink == nullptr) {
    transfer->response.body.append(data, length);
    return length;
  }
  // Any other count than `length` makes curl abort with a write error.
  if (!transfer->sink_started) {
    transfer->sink_started = true;
    // perform fills in the status only after the transfer, so it is fetched early here for
    // on_start to see. By now the headers have been collected, and the body is still empty because
    // a sink transfer never appends to it.
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &transfer->response.status);
    if (transfer->sink->on_start && !transfer->sink->on_start(transfer->response)) {
      return 0;
    }
  }
  if (transfer->sink->on_chunk && !transfer->sink->on_chunk(std::string_view(data, length))) {
    return 0;
  }
  return length;
}

// Called for every header line of every response (redirects and 1xx included); a status line
// starts a new response, so only the final one's headers remain.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line = trim_spaces(std::string_view(data, size * count));
  if (line.starts_with("HTTP/")) {
    transfer->response.headers.clear();
    transfer->response.reason.clear();
    transfer->current_status = 0;
    const auto status_start = line.find(' ');
    if (status_start != std::string_view::npos) {
      // For "HTTP/1.1 404 Not Found" the first space is at 8, the code is the three characters
      // from 9, and the space at 12 leaves "Not Found" as the reason. A line ending after the code
      // keeps the reason empty, and an unreadable code leaves current_status at 0.
      const std::string_view code = line.substr(status_start + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), transfer->current_status);
      const auto reason_start = line.find(' ', status_start + 1);
      if (reason_start != std::string_view::npos) {
        transfer->response.reason = std::string(trim_spaces(line.substr(reason_start + 1)));
      }
    }
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim_spaces(line.substr(colon + 1));
    // Checked before curl follows it: answering 0 aborts the transfer.
    if (transfer->current_status >= 300 && transfer->current_status <= 399 &&
        iequals(name, "Location") && !redirect_allowed(*transfer, value)) {
      transfer->redirect_refused = true;
      return 0;
    }
    // Repeated names stay as separate entries in arrival order, so several Set-Cookie lines all
    // survive, while HttpResponse::header returns the first.
    transfer->response.headers.emplace_back(std::string(name), std::string(value));
  }
  return size * count;
}

// A nonzero answer makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK, which perform turns
// into Cancelled.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* transfer = static_cast<const Transfer*>(user);
  return transfer->cancel.stop_requested() ? 1 : 0;
}

struct UrlParts {
  std::string scheme;
  std::string host;
};

std::optional<UrlParts> split_url(const std::string& url) {
  UrlPtr handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* scheme = nullptr;
  char* host = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  // Owned before the next call so that the early return for a missing host still frees the scheme.
  CurlText scheme_text(scheme);
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  CurlText host_text(host);
  return UrlParts{scheme_text.get(), host_text.get()};
}

HttpError transport(std::string message) {
  return HttpError{HttpError::Kind::Transport, std::move(message)};
}

// curl fills the buffer only for some failures, so an empty one falls back to the code's general
// text. The buffer must start zeroed for this test to work.
std::string curl_message(CURLcode code, const char* error_buffer) {
  return error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
}

// Removes the easy handle from the multi handle before either is cleaned up.
class Attachment {
 public:
  Attachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {}
  // Needs both handles alive, so perform declares its Attachment after them; locals are destroyed
  // in reverse order. Copying is disabled because a copy would detach the same handle twice.
  ~Attachment() { curl_multi_remove_handle(multi_, easy_); }
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

 private:
  CURLM* multi_;
  CURL* easy_;
};

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) {
      return value;
    }
  }
  return std::nullopt;
}

HttpResult HttpClient::send(const HttpRequest& request, std::stop_token cancel) const {
  return perform(request, nullptr, std::move(cancel));
}

HttpResult HttpClient::send(const HttpRequest& request, const BodySink& sink,
                            std::stop_token cancel) const {
  return perform(request, &sink, std::move(cancel));
}

HttpResult HttpClient::perform(const HttpRequest& request, const BodySink* sink,
                               std::stop_token cancel) const {
  // Checked ahead of the setup so that a request already cancelled touches neither the network nor
  // the body file.
  if (cancel.stop_requested()) {
    return std::unexpected(HttpError{HttpError::Kind::Cancelled, "Request cancelled"});
  }
  if (const CURLcode init = global_init(); init != CURLE_OK) {
    return std::unexpected(transport(curl_easy_strerror(init)));
  }
  if (!std::all_of(request.headers.begin(), request.headers.end(), valid_header)) {
    return std::unexpected(transport("Invalid HTTP header"));
  }

  // Declared before the easy handle so that they outlive it.
  Transfer transfer{.response = {}, .cancel = cancel, .sink = sink};
  if (const auto origin = url_origin(request.url)) {
    transfer.started_on_loopback = is_loopback_host(origin->host);
  }
  std::optional<BodySource> body;
  MimePtr mime;
  SlistPtr header_list;
  char error_buffer[CURL_ERROR_SIZE] = {};

  EasyPtr easy(curl_easy_init());
  if (!easy) {
    return std::unexpected(transport("Failed to create a transfer handle"));
  }
  CURL* e = easy.get();
  transfer.easy = e;

  // Headers: the caller's, and empty entries that remove the ones curl would add itself.
  const bool is_multipart = !request.multipart.empty();
  const bool has_raw_body = request.body_file.has_value() || !request.body.empty();
  // A body sent with a method other than PUT uses curl's POST machinery: DELETE with body "x" is
  // true here and later gets its own verb back, DELETE without a body is false, and POST is true
  // even when empty.
  const bool post_mode =
      !is_multipart && request.method != "PUT" && (has_raw_body || request.method == "POST");
  HttpHeaders wanted = request.headers;
  for (const char* name : {"Accept", "Expect"}) {
    if (!has_header(request.headers, name)) {
      wanted.emplace_back(name, "");
    }
  }
  if (post_mode && !has_header(request.headers, "Content-Type")) {
    wanted.emplace_back("Content-Type", "");  // not the form-encoded default
  }
  for (const auto& [name, value] : wanted) {
    // "Name:" removes a header in curl; "Name;" sends it with an empty value.
    const bool removal = value.empty() && !has_header(request.headers, name);
    const std::string line =
        removal ? name + ":" : (value.empty() ? name + ";" : name + ": " + value);
    // Append returns the head of the list, or null with the old list intact and still owned by
    // header_list.
    curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
    if (grown == nullptr) {
      return std::unexpected(transport("Out of memory"));
    }
    // After the first entry the returned head is the pointer already held, so a reset without the
    // release would free the list just extended.
    header_list.release();
    header_list.reset(grown);
  }

  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  // Without this curl may use signals for time-outs, which does not work in a program that runs
  // transfers on several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // A negative time-out is raised to 0, which curl takes as no limit on the total: -5 and 0 behave
  // alike.
  const long timeout_ms =
      static_cast<long>(std::max<std::chrono::milliseconds::rep>(0, timeout_.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms);
  // The total time-out bounds connecting too; no shorter connect limit of curl's own.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Plain http has to stay in this list for loopback redirects; the finer rule, which looks at the
  // host as well, is applied by on_header.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  // Progress reporting is off by default in curl, and with it off on_progress would never run.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
  // Keeps a proxy's reply to CONNECT away from on_header, so its status line and headers do not
  // mix with the server's.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  // Proxies: chosen here from the environment rather than by curl, so that both letter cases
  // and the scheme-specific variables behave the same everywhere. The exemption list is
  // handed to curl as well so that a redirect to an exempt host bypasses the proxy.
  std::string proxy_text;
  std::string no_proxy_text;
  std::optional<std::string> proxy;
  if (use_proxy_) {
    const ProxyEnvironment env = ProxyEnvironment::from_process();
    // A URL that cannot be split simply gets no proxy here; curl reports the bad URL itself when
    // the transfer starts.
    if (const auto parts = split_url(request.url)) {
      proxy = proxy_for(env, parts->scheme, parts->host);
    }
    no_proxy_text = env.no_proxy;
  }
  if (proxy) {
    proxy_text = *proxy;
    curl_easy_setopt(e, CURLOPT_PROXY, proxy_text.c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, no_proxy_text.c_str());
  } else {
    // An empty string, unlike leaving the option unset, stops curl from reading the proxy
    // variables on its own.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  }

  if (is_multipart) {
    mime.reset(curl_mime_init(e));
    if (!mime) {
      return std::unexpected(transport("Failed to create a multipart form"));
    }
    for (const auto& part : request.multipart) {
      curl_mimepart* field = curl_mime_addpart(mime.get());
      if (field == nullptr) {
        return std::unexpected(transport("Failed to add a multipart part"));
      }
      CURLcode code = curl_mime_name(field, part.name.c_str());
      if (code == CURLE_OK && part.file_path) {
        // Opened at transfer time and read in chunks; its size is taken now, so the request
        // declares its total length.
        code = curl_mime_filedata(field, part.file_path->c_str());
      } else if (code == CURLE_OK) {
        // The length is passed explicitly, so part data may contain NUL bytes.
        code = curl_mime_data(field, part.data.data(), part.data.size());
      }
      // Has to follow curl_mime_filedata, which sets the file name from the path; the caller's
      // name then replaces it.
      if (code == CURLE_OK && part.filename) {
        code = curl_mime_filename(field, part.filename->c_str());
      }
      if (code == CURLE_OK && part.content_type) {
        code = curl_mime_type(field, part.content_type->c_str());
      }
      if (code != CURLE_OK) {
        return std::unexpected(transport(
            fmt::format("Failed to prepare multipart part: {}", curl_easy_strerror(code))));
      }
    }
    curl_easy_setopt(e, CURLOPT_MIMEPOST, mime.get());
    // A mime body implies POST, so another verb is put in its place while the form is still sent
    // the same way.
    if (request.method != "POST") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  } else {
    if (request.body_file) {
      auto opened = open_body_file(*request.body_file);
      if (!opened) {
        return std::unexpected(transport(std::move(opened.error())));
      }
      body.emplace(std::move(*opened));
    } else if (has_raw_body || request.method == "POST" || request.method == "PUT") {
      body.emplace(std::string_view(request.body));
    }
    if (body) {
      curl_easy_setopt(e, CURLOPT_READFUNCTION, BodySource::read);
      // curl keeps this address, so body must not be replaced or moved from here on.
      curl_easy_setopt(e, CURLOPT_READDATA, &*body);
      curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, BodySource::seek);
      curl_easy_setopt(e, CURLOPT_SEEKDATA, &*body);
    }
    if (request.method == "PUT") {
      curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, body->size());
    } else if (post_mode) {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, body->size());
      if (request.method != "POST") {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      }
    } else if (request.method == "HEAD") {
      // HEAD needs this option rather than just a custom verb, or curl would wait for a body that
      // does not come.
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (request.method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  }

  // The multi interface lets a cancellation from another thread wake the transfer at once;
  // the progress callback then aborts it.
  MultiPtr multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), e) != CURLM_OK) {
    return std::unexpected(transport("Failed to start the transfer"));
  }
  Attachment attachment(multi.get(), e);
  // curl_multi_wakeup may be called from another thread and makes the current or next poll return
  // early. Being declared last, the callback is destroyed first, and its destructor waits for a
  // running call to finish, so it cannot touch a multi handle already cleaned up.
  std::stop_callback wake(cancel, [m = multi.get()] { curl_multi_wakeup(m); });

  int running = 1;
  while (true) {
    if (const CURLMcode code = curl_multi_perform(multi.get(), &running); code != CURLM_OK) {
      return std::unexpected(transport(curl_multi_strerror(code)));
    }
    // Tested before the stop request, so a transfer that has just finished keeps its own result
    // even if a cancellation arrives at the same moment.
    if (running == 0) {
      break;
    }
    if (cancel.stop_requested()) {
      return std::unexpected(HttpError{HttpError::Kind::Cancelled, "Request cancelled"});
    }
    // Sleeps until there is socket activity, one of curl's timers is due, or a wake-up comes, with
    // one second as the upper bound.
    if (const CURLMcode code = curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
        code != CURLM_OK) {
      return std::unexpected(transport(curl_multi_strerror(code)));
    }
  }

  CURLcode result = CURLE_OK;
  int queued = 0;
  // CURLM_OK says only that the multi handle works; the outcome of the transfer itself arrives in
  // its DONE message.
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == e) {
      result = message->data.result;
    }
  }
  if (result == CURLE_ABORTED_BY_CALLBACK && cancel.stop_requested()) {
    return std::unexpected(HttpError{HttpError::Kind::Cancelled, "Request cancelled"});
  }
  // Comes before the general check because a refused redirect also leaves an error in result,
  // whose text would hide the cause. A sink callback that answers false has no such flag and ends
  // as a plain Transport error.
  if (transfer.redirect_refused) {
    return std::unexpected(transport(std::string(kRedirectRefused)));
  }
  if (result == CURLE_OPERATION_TIMEDOUT) {
    return std::unexpected(
        HttpError{HttpError::Kind::TimedOut, curl_message(result, error_buffer)});
  }
  if (result != CURLE_OK) {
    return std::unexpected(transport(curl_message(result, error_buffer)));
  }
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  // Returning a member does not move by itself; without std::move the whole body would be copied.
  return std::move(transfer.response);
}

Result<HttpClient> build_http_client(std::chrono::milliseconds timeout, bool use_proxy) {
  if (const CURLcode code = global_init(); code != CURLE_OK) {
    return fail(AppError::network(
        fmt::format("Failed to build HTTP client: {}", curl_easy_strerror(code))));
  }
  // Proves that a transfer handle can be made before the caller relies on the client.
  EasyPtr probe(curl_easy_init());
  if (!probe) {
    return fail(AppError::network(
        fmt::format("Failed to build HTTP client: {}", curl_easy_strerror(CURLE_FAILED_INIT))));
  }
  return HttpClient(timeout, use_proxy);
}

}  // namespace tessarine::infrastructure
