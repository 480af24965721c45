/*
 * Collects a book's metadata, cover, images and pages, and packs them into an EPUB whose table of
 * contents exists both as NCX and as XHTML. EpubWriter checks entry names as content is added;
 * write then derives the package documents from the collected lists and runs everything through
 * libzip into a temporary file beside the target. PackageOutput is the sink libzip writes to,
 * while EarlyWriteback pushes finished bytes to disk from a second thread. The temporary file
 * takes the book's name only after zip_close has succeeded. Content must be added before write,
 * because the documents list what is held at that moment.
 */
#include "converter/epub_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "converter/xml_characters.hpp"
#include "infrastructure/atomic_file.hpp"
#include "infrastructure/leftovers.hpp"
#include "infrastructure/logging.hpp"
#include "infrastructure/text/debug_quote.hpp"
#include "infrastructure/text/unicode.hpp"
#include "infrastructure/text/utf8_check.hpp"
#include "infrastructure/text/uuid.hpp"
#include "infrastructure/utils.hpp"

namespace tessarine::converter {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogTarget = "tessarine::converter::epub_generator";

constexpr std::string_view kMimetype = "application/epub+zip";

constexpr std::string_view kContainerXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
    "  <rootfiles>\n"
    "    <rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
    "  </rootfiles>\n"
    "</container>\n";

// gmtime_r fills a local struct rather than the shared one of gmtime, so writers created on
// several threads do not disturb each other. The text takes 20 characters plus the terminator,
// which fits the buffer.
std::string utc_timestamp() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buffer;
}

bool is_stored_uncompressed(std::string_view media_type) {
  // Already-compressed formats gain nothing from deflate.
  return media_type == "image/png" || media_type == "image/jpeg" || media_type == "image/gif" ||
         media_type == "image/webp";
}

// Counts levels of nesting: no entries give 0, a flat list gives 1, and a chapter holding one
// section gives 2.
int max_depth(const std::vector<TocEntry>& entries) {
  int depth = 0;
  for (const auto& entry : entries) {
    depth = std::max(depth, 1 + max_depth(entry.children));
  }
  return depth;
}

// Walks the entries depth first, parents before children. play_order is shared by reference
// through the recursion, so numbers keep rising across levels and each navPoint id stays unique: a
// chapter with two sections gets 1, 2 and 3, and the next chapter gets 4.
void write_nav_points(std::string& out, const std::vector<TocEntry>& entries, int& play_order,
                      int indent) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  for (const auto& entry : entries) {
    ++play_order;
    out += fmt::format("{}<navPoint id=\"navPoint-{}\" playOrder=\"{}\">\n", pad, play_order,
                       play_order);
    out += fmt::format("{}  <navLabel><text>{}</text></navLabel>\n", pad, escape_xml(entry.title));
    out += fmt::format("{}  <content src=\"{}\"/>\n", pad, encode_href(entry.href));
    // Children are written before the closing tag because NCX expresses hierarchy by nesting
    // navPoint elements.
    write_nav_points(out, entry.children, play_order, indent + 2);
    out += pad + "</navPoint>\n";
  }
}

// Writes one list and recurses for each entry that has children. Callers pass non-empty lists
// only, since an ol without items is not valid in a navigation document.
void write_nav_list(std::string& out, const std::vector<TocEntry>& entries, int indent) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  out += pad + "<ol>\n";
  for (const auto& entry : entries) {
    out += fmt::format("{}  <li><a href=\"{}\">{}</a>", pad, encode_href(entry.href),
                       escape_xml(entry.title));
    if (!entry.children.empty()) {
      out += "\n";
      // The nested list sits inside the still open li of its parent, hence four more spaces: two
      // for the li and two for its content.
      write_nav_list(out, entry.children, indent + 4);
      out += pad + "  ";
    }
    out += "</li>\n";
  }
  out += pad + "</ol>\n";
}

struct ZipArchiveCloser {
  // Frees an archive that did not get through zip_close, without writing its pending changes.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

// ".<file name>." in front of the temporary package's name beside the target. A long file name
// is cut at a character boundary so that the prefix, a process id, a UUID, ".tmp" and the
// six-character suffix that earlier versions' packages carry still fit a 255-byte name.
std::string temporary_prefix(const fs::path& output_path) {
  constexpr std::size_t kMaxPrefixBytes = 190;
  const std::string name = output_path.filename().string();
  // The two dots count towards the limit, so the name itself gets at most 188 bytes. With 190
  // bytes of prefix, a dash, 36 for the UUID, 4 for ".tmp" and 7 for the old suffix, 238 are used
  // and 17 remain for the process id.
  return fmt::format(".{}.", infrastructure::utf8_prefix(name, kMaxPrefixBytes - 2));
}

// The package is written to "<prefix><pid>-<uuid>.tmp" (earlier versions wrote to that name plus
// "." and six characters, then renamed). A killed export leaves one of them behind; the next
// export of the same file name removes those whose process has ended.
void remove_partial_packages(const fs::path& directory, const fs::path& output_path) {
  infrastructure::remove_leftovers_of_ended_processes(
      directory, temporary_prefix(output_path), [](std::string_view rest, fs::file_type type) {
        // 40 is the UUID's 36 characters plus the 4 of ".tmp". The length is tested first so that
        // the substr and remove_prefix calls stay inside the name. Anything that does not match
        // this shape is kept, so other files sharing the prefix are not removed.
        if (type != fs::file_type::regular || rest.size() < 40 ||
            !infrastructure::is_uuid(rest.substr(0, 36))) {
          return false;
        }
        rest.remove_prefix(36);
        return rest == ".tmp" ||
               (rest.starts_with(".tmp.") && infrastructure::is_random_suffix(rest.substr(5)));
      });
}

// True when `candidate` is `name` or one of its numbered names.
bool is_name_or_numbered(std::string_view name, std::string_view candidate) {
  if (candidate == name) {
    return true;
  }
  // The last " (" is taken because the name itself may contain one. For "Book (2).epub" it is
  // found at 4, the digits start at 6, the bracket closes at 7, and 7 - 4 - 2 leaves one
  // character, "2".
  const std::size_t open = candidate.rfind(" (");
  if (open == std::string_view::npos) {
    return false;
  }
  const std::string_view digits = candidate.substr(open + 2, candidate.find(')', open) - open - 2);
  // Nine digits at most keep the number below 1,000,000,000, so neither stoul nor the cast to
  // unsigned can overflow. A leading zero is refused because numbered names are never formatted
  // with one.
  if (digits.empty() || digits.size() > 9 || digits.front() == '0' ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  // Building the name again and comparing it covers the rest: the stem, its shortening, the
  // extension and the closing bracket. "Book (1).epub" fails here, as number 1 yields the plain
  // name.
  return numbered_file_name(name, static_cast<unsigned>(std::stoul(std::string(digits)))) ==
         candidate;
}

// The name of the own file that is a regular file in `directory` under `name` or one of its
// numbered names.
std::optional<std::string> own_file_name(const fs::path& directory, std::string_view name,
                                         const std::vector<fs::path>& own) {
  struct stat folder {};
  // With no recorded files, or a folder that cannot be examined, there is nothing to replace and
  // the caller looks for a free name.
  if (own.empty() || ::stat(directory.c_str(), &folder) != 0) {
    return std::nullopt;
  }
  for (const fs::path& file : own) {
    const std::string candidate = file.filename().string();
    if (!is_name_or_numbered(name, candidate)) {
      continue;
    }
    // The same folder, however the recorded path spells it.
    struct stat parent {};
    struct stat self {};
    // Device and inode together identify a folder, so a relative path or a symbolic link to it
    // still matches. The file itself is checked with lstat, which does not follow links: a
    // symbolic link under the book's name does not count as the own file. The first match in the
    // recorded order wins.
    if (::stat(file.has_parent_path() ? file.parent_path().c_str() : ".", &parent) == 0 &&
        parent.st_dev == folder.st_dev && parent.st_ino == folder.st_ino &&
        ::lstat((directory / candidate).c_str(), &self) == 0 && S_ISREG(self.st_mode)) {
      return candidate;
    }
  }
  return std::nullopt;
}

// libzip 1.7 fills two function-local statics (the source abilities an open needs) on its first
// open, without a lock: two first opens at once can take a writable package for a read-only
// one ("Read-only archive"). One open, before any package is written, fills them.
void fill_libzip_open_statics() {
  static std::once_flag filled;
  // call_once also makes other threads wait until the first open has finished, so none of them
  // reaches its own open while the statics are half filled.
  std::call_once(filled, [] {
    zip_error_t error;
    zip_error_init(&error);
    if (zip_source_t* empty = zip_source_buffer_create(nullptr, 0, 0, &error); empty != nullptr) {
      zip_t* archive = zip_open_from_source(empty, ZIP_RDONLY, &error);
      if (archive != nullptr) {
        zip_discard(archive);  // frees the source too
      } else {
        zip_source_free(empty);
      }
    }
    zip_error_fini(&error);
  });
}

// The package file for libzip to write through: its own file source writes through a stdio
// buffer of one page, two system calls for every 8 KiB it copies. This one gathers a MiB
// before each write. It only ever writes a new package: reading one back is refused.
class PackageOutput {
 public:
  // libzip knows only a plain function and a state pointer; this forwards to the object passed to
  // zip_source_function_create.
  static zip_int64_t callback(void* state, void* data, zip_uint64_t length,
                              zip_source_cmd_t command) {
    return static_cast<PackageOutput*>(state)->handle(data, length, command);
  }

  // Does not touch the file system. The file appears with ZIP_SOURCE_BEGIN_WRITE, so an object
  // that is never used leaves nothing behind.
  explicit PackageOutput(fs::path path) : path_(std::move(path)) {
    zip_error_init(&error_);
    buffer_.reserve(kBufferBytes);
  }
  ~PackageOutput() {
    // Commit and rollback set fd_ to -1 after closing, so this closes only a descriptor that
    // neither of them has handled.
    if (fd_ >= 0) {
      ::close(fd_);
    }
    zip_error_fini(&error_);
  }
  PackageOutput(const PackageOutput&) = delete;
  PackageOutput& operator=(const PackageOutput&) = delete;

 private:
  static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

  // Stores the error for libzip to fetch through ZIP_SOURCE_ERROR; the returned -1 is what tells
  // it that a command failed.
  zip_int64_t fail(int zip_code, int system_code) {
    zip_error_set(&error_, zip_code, system_code);
    return -1;
  }

  zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_SUPPORTS:
        // libzip opens an archive for writing only if its source also announces the seekable read
        // commands. That is why open, read, seek and tell are listed although the default case
        // refuses them. The -1 ends the argument list.
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS,
            ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE,
            ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
      case ZIP_SOURCE_STAT: {
        // Only a package that is not there yet is written; one that is makes the open fail.
        struct stat file;
        // For a missing file errno is ENOENT, and libzip reads that together with ZIP_ER_READ as
        // "does not exist yet", which lets ZIP_CREATE start a new archive. Another error code here
        // would make the open fail.
        if (::stat(path_.c_str(), &file) != 0) {
          return fail(ZIP_ER_READ, errno);
        }
        auto* result = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error_);
        if (result == nullptr) {
          return -1;
        }
        zip_stat_init(result);
        result->size = static_cast<zip_uint64_t>(file.st_size);
        result->valid = ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_BEGIN_WRITE:
        // O_EXCL makes the open fail if something already has this name, so an existing file is
        // not overwritten and a link is not followed.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        return fd_ < 0 ? fail(ZIP_ER_TMPOPEN, errno) : 0;
      case ZIP_SOURCE_WRITE:
        // The full length is reported although the bytes may only be buffered. A disk error can
        // therefore surface at a later write, at a seek or at the commit instead of here.
        buffer_.append(static_cast<const char*>(data), length);
        if (buffer_.size() >= kBufferBytes && !flush()) {
          return -1;
        }
        return static_cast<zip_int64_t>(length);
      case ZIP_SOURCE_TELL_WRITE:
        // Buffered bytes count as written: with 1,048,576 bytes on file and 100 in the buffer the
        // position is 1,048,676. libzip records entry offsets from this value.
        return static_cast<zip_int64_t>(position_ + buffer_.size());
      case ZIP_SOURCE_SEEK_WRITE: {
        // The buffered bytes belong at the old position, so they must reach the file before the
        // descriptor moves.
        if (!flush()) {
          return -1;
        }
        // The end of the file is the furthest point reached, not the current position. After going
        // back from 5000 to 30 to rewrite a header, a seek relative to the end still counts from
        // 5000.
        const zip_int64_t target = zip_source_seek_compute_offset(
            position_, std::max(position_, size_), data, length, &error_);
        if (target < 0) {
          return -1;
        }
        if (::lseek(fd_, target, SEEK_SET) < 0) {
          return fail(ZIP_ER_SEEK, errno);
        }
        position_ = static_cast<zip_uint64_t>(target);
        return 0;
      }
      case ZIP_SOURCE_COMMIT_WRITE: {
        // The file is closed even when the flush failed, so the descriptor is not leaked. The
        // flush error is reported first because it is already stored and explains the failure
        // better than the close.
        const bool flushed = flush();
        const int closed = ::close(fd_);
        fd_ = -1;
        if (!flushed) {
          return -1;
        }
        return closed != 0 ? fail(ZIP_ER_WRITE, errno) : 0;
      }
      case ZIP_SOURCE_ROLLBACK_WRITE:
        ::close(fd_);
        fd_ = -1;
        // Bytes still waiting belong to the abandoned package and must not reach a file opened
        // later.
        buffer_.clear();
        // The writer's temporary file is removed by its owner.
        return 0;
      case ZIP_SOURCE_REMOVE:
        // A file that is already gone is the state asked for, so ENOENT counts as success.
        if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
          return fail(ZIP_ER_REMOVE, errno);
        }
        return 0;
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, length);
      case ZIP_SOURCE_FREE:
        // libzip owns the object once the source has been created, and this is its last call. The
        // object must therefore come from new, and nothing may touch it after this line.
        delete this;
        return 0;
      default:
        return fail(ZIP_ER_OPNOTSUPP, 0);
    }
  }

  // Writes the whole buffer at the descriptor's position. write may accept fewer bytes than
  // offered, so the loop goes on with the rest, and an interrupted call is simply repeated. On
  // failure the error is stored and the buffer is kept.
  bool flush() {
    std::string_view pending(buffer_);
    while (!pending.empty()) {
      const ssize_t written = ::write(fd_, pending.data(), pending.size());
      if (written < 0) {
        if (errno == EINTR) {
          continue;
        }
        fail(ZIP_ER_WRITE, errno);
        return false;
      }
      pending.remove_prefix(static_cast<std::size_t>(written));
      // Advanced after each partial write, so the position agrees with the descriptor even if the
      // next write fails.
      position_ += static_cast<zip_uint64_t>(written);
    }
    // Only grows: rewriting a header near the start must not shrink the known size.
    size_ = std::max(size_, position_);
    buffer_.clear();
    return true;
  }

  fs::path path_;
  int fd_ = -1;
  std::string buffer_;
  zip_uint64_t position_ = 0;  // of the file descriptor; the buffer continues from there
  zip_uint64_t size_ = 0;
  zip_error_t error_;
};

// libzip flushes nothing it writes; the commit's fsync would then wait for every byte, and for
// the disk to empty its cache of them, at the end. A thread of its own flushes what the package
// holds so far each time libzip reports progress, so the disk works while libzip packs and
// neither libzip nor the closing fsync waits for most of it. Only a head start: the commit's
// fsync still makes the package durable.
class EarlyWriteback {
 public:
  explicit EarlyWriteback(fs::path temporary)
      : temporary_(std::move(temporary)), thread_([this](std::stop_token stop) { run(stop); }) {}
  ~EarlyWriteback() {
    // The thread uses fd_, so it has to end before the descriptor is closed below. The jthread
    // member would join by itself, but only after this body has run.
    thread_.request_stop();
    thread_.join();
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  EarlyWriteback(const EarlyWriteback&) = delete;
  EarlyWriteback& operator=(const EarlyWriteback&) = delete;

  // Called by libzip on the thread that runs zip_close. It only sets a flag and returns, so
  // packing does not wait for the disk.
  static void on_progress(zip_t*, double, void* state) {
    static_cast<EarlyWriteback*>(state)->request_writeback();
  }

 private:
  void request_writeback() {
    {
      std::lock_guard lock(mutex_);
      requested_ = true;
    }
    wake_.notify_one();
  }

  void run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // Sleeps until a request or a stop arrives. A request still pending at the stop is served once
    // more, because the wait then returns the predicate's value; after that it returns false and
    // the thread ends.
    while (wake_.wait(lock, stop, [this] { return requested_; })) {
      // Cleared before the lock is released, so progress reported during the flush sets it again
      // and causes another round. Several reports during one flush collapse into a single one.
      requested_ = false;
      lock.unlock();
      write_back();
      lock.lock();
    }
  }

  void write_back() {
    // Opened on demand because the file does not exist until libzip begins to write. If the open
    // fails, the next request tries again.
    if (fd_ < 0) {
      fd_ = ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd_ >= 0) {
      ::fdatasync(fd_);
    }
  }

  fs::path temporary_;
  int fd_ = -1;  // touched by the writeback thread alone
  std::mutex mutex_;
  std::condition_variable_any wake_;
  bool requested_ = false;
  // Declared last because members are initialised in declaration order: the thread starts running
  // at once and needs the mutex, the condition and the flag to exist.
  std::jthread thread_;
};

}  // namespace

// Places an entry under the nearest preceding one with a smaller level, going down through the
// last child each time. Levels 1, 3, 2 put both the 3 and the 2 directly under the 1, so a skipped
// level creates no empty parent. If the first entry has level 2, a following level 1 becomes its
// sibling at the top.
void nest_toc_entry(std::vector<TocEntry>& entries, TocEntry entry) {
  std::vector<TocEntry>* list = &entries;
  while (!list->empty() && entry.level > list->back().level) {
    list = &list->back().children;
  }
  list->push_back(std::move(entry));
}

// Percent-encodes byte by byte, so a space becomes %20 and the two UTF-8 bytes of é become %C3%A9.
// Slashes stay because they separate folders. The result holds no character that XML reserves,
// which is why callers put it into attributes without escape_xml.
std::string encode_href(std::string_view entry_name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(entry_name.size());
  // unsigned char matters: bytes from 0x80 up would be negative in a signed char, and the shift
  // below would then give a negative index into kHex.
  for (unsigned char c : entry_name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// Usable for element text and for attribute values, as both kinds of quotes are replaced.
// Characters that XML does not allow at all are taken out first, since escaping cannot make them
// legal. One pass over the input means that an ampersand produced here is not escaped again.
std::string escape_xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : without_forbidden_xml_characters(std::string(text))) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Identifier and date are fixed at construction, so a package that is written again after a
// picture vanished keeps both.
EpubWriter::EpubWriter()
    : identifier_("urn:uuid:" + infrastructure::new_uuid_v4()), date_(utc_timestamp()) {}

std::expected<void, std::string> EpubWriter::set_metadata(std::string_view key, std::string value) {
  if (key == "title") {
    title_ = std::move(value);
  } else if (key == "generator") {
    generator_ = std::move(value);
  } else if (key == "author") {
    author_ = std::move(value);
  } else {
    // Unknown keys are an error rather than ignored, so a misspelt key shows up at the call.
    return std::unexpected(fmt::format("Unknown metadata key: {}", key));
  }
  return {};
}

void EpubWriter::set_language(std::string language) {
  language_ = std::move(language);
}

// Checks a name relative to OEBPS/ before it is added. Names are compared byte for byte with the
// generated documents, the cover, the resources and the pages, because two manifest items must not
// share one archive entry.
std::expected<void, std::string> EpubWriter::check_new_entry_name(std::string_view name) const {
  if (name.empty()) {
    return std::unexpected(std::string("Empty entry name"));
  }
  if (name.front() == '/') {
    return std::unexpected(fmt::format("Entry name must be relative: {}", name));
  }
  // Looks at each part between slashes, so "a/../b" is refused while "a/..b" passes. The loop runs
  // up to and including the size to cover an empty last part, and substr still accepts that start.
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos)
      end = name.size();
    if (name.substr(start, end - start) == "..") {
      return std::unexpected(fmt::format("Entry name leaves the package folder: {}", name));
    }
    start = end + 1;
  }
  // write_package creates these four itself. stylesheet.css is reserved even for a book without a
  // style sheet.
  static constexpr std::string_view kReserved[] = {"content.opf", "toc.ncx", "nav.xhtml",
                                                   "stylesheet.css"};
  bool taken = std::find(std::begin(kReserved), std::end(kReserved), name) != std::end(kReserved);
  taken = taken || (cover_ && cover_->name == name);
  taken = taken || std::any_of(resources_.begin(), resources_.end(),
                               [&](const Entry& e) { return e.name == name; });
  taken = taken || std::any_of(pages_.begin(), pages_.end(),
                               [&](const ContentPage& p) { return p.entry_name == name; });
  if (taken) {
    return std::unexpected(fmt::format("Duplicate entry name: {}", name));
  }
  return {};
}

std::expected<void, std::string> EpubWriter::add_cover_image(std::string entry_name,
                                                             EntrySource source,
                                                             std::string media_type) {
  if (cover_) {
    return std::unexpected(std::string("A cover image was already added"));
  }
  if (auto ok = check_new_entry_name(entry_name); !ok) {
    return ok;
  }
  bool stored = is_stored_uncompressed(media_type);
  // The fixed id is what the cover meta element in content_opf refers to. Compression is decided
  // above, before media_type is moved away.
  cover_ = Entry{std::move(entry_name), "cover-image", std::move(media_type), std::move(source),
                 !stored};
  return {};
}

std::expected<void, std::string> EpubWriter::set_stylesheet(std::string css) {
  stylesheet_ = std::move(css);
  return {};
}

std::expected<void, std::string> EpubWriter::add_resource(std::string path, EntrySource source,
                                                          std::string media_type) {
  if (auto ok = check_new_entry_name(path); !ok) {
    return ok;
  }
  // Has to be worked out before media_type is moved into the entry.
  bool stored = is_stored_uncompressed(media_type);
  std::string id = fmt::format("resource-{}", resources_.size() + 1);
  resources_.push_back(
      Entry{std::move(path), std::move(id), std::move(media_type), std::move(source), !stored});
  return {};
}

std::expected<void, std::string> EpubWriter::add_content(ContentPage page) {
  if (auto ok = check_new_entry_name(page.entry_name); !ok) {
    return ok;
  }
  // The level matters only together with a title, so a page outside the table of contents may hold
  // any value. 1 to 6 are the HTML heading levels.
  if (page.toc_title && (page.toc_level < 1 || page.toc_level > 6)) {
    return std::unexpected(fmt::format("Table of contents level out of range: {}", page.toc_level));
  }
  pages_.push_back(std::move(page));
  return {};
}

std::vector<TocEntry> EpubWriter::table_of_contents() const {
  std::vector<TocEntry> entries;
  for (const auto& page : pages_) {
    if (page.toc_title) {
      // Pages are visited in reading order, which nest_toc_entry relies on to find the right
      // parent.
      nest_toc_entry(entries, TocEntry{*page.toc_title, page.entry_name, page.toc_level, {}});
    }
  }
  // A navigation map needs one entry at least: the book itself, at its first page.
  if (entries.empty() && !pages_.empty()) {
    entries.push_back(TocEntry{title_, pages_.front().entry_name, 1, {}});
  }
  return entries;
}

std::string EpubWriter::content_opf() const {
  // Lists the same entries that write_package stores, with names relative to OEBPS/, where this
  // document itself lies. Titles and other free text pass through escape_xml; the date and the
  // generated ids contain nothing to escape.
  std::string opf =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" "
      "unique-identifier=\"BookId\">\n"
      "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:opf=\"http://www.idpf.org/2007/opf\">\n";
  opf += fmt::format("    <dc:identifier id=\"BookId\" opf:scheme=\"UUID\">{}</dc:identifier>\n",
                     escape_xml(identifier_));
  opf += fmt::format("    <dc:title>{}</dc:title>\n", escape_xml(title_));
  if (author_) {
    opf += fmt::format("    <dc:creator opf:role=\"aut\">{}</dc:creator>\n", escape_xml(*author_));
  }
  opf += fmt::format("    <dc:language>{}</dc:language>\n", escape_xml(language_));
  opf += fmt::format("    <dc:date>{}</dc:date>\n", date_);
  if (!generator_.empty()) {
    opf += fmt::format("    <meta name=\"generator\" content=\"{}\"/>\n", escape_xml(generator_));
  }
  if (cover_) {
    opf += fmt::format("    <meta name=\"cover\" content=\"{}\"/>\n", cover_->id);
  }
  opf += "  </metadata>\n  <manifest>\n";
  opf += "    <item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n";
  opf += "    <item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\"/>\n";
  if (stylesheet_) {
    opf += "    <item id=\"stylesheet\" href=\"stylesheet.css\" media-type=\"text/css\"/>\n";
  }
  auto item = [&opf](const std::string& id, const std::string& name, const std::string& type) {
    opf += fmt::format("    <item id=\"{}\" href=\"{}\" media-type=\"{}\"/>\n", id,
                       encode_href(name), escape_xml(type));
  };
  if (cover_) {
    item(cover_->id, cover_->name, cover_->media_type);
  }
  for (const auto& resource : resources_) {
    item(resource.id, resource.name, resource.media_type);
  }
  // Page ids come from the position alone, and the spine loop below derives them the same way.
  // Both loops must keep the same order and numbering, or the spine would refer to the wrong page.
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    item(fmt::format("page-{}", i + 1), pages_[i].entry_name, "application/xhtml+xml");
  }
  opf += "  </manifest>\n  <spine toc=\"ncx\">\n";
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    opf += fmt::format("    <itemref idref=\"page-{}\"/>\n", i + 1);
  }
  opf += "  </spine>\n";
  std::string guide;
  // The cover is declared by <meta name="cover"> alone: a guide reference must point at a
  // content document, and the book has no cover page.
  for (const auto& page : pages_) {
    if (page.reference_type) {
      // A page with a reference type but no title uses the type as its title.
      guide += fmt::format("    <reference type=\"{}\" title=\"{}\" href=\"{}\"/>\n",
                           escape_xml(*page.reference_type),
                           escape_xml(page.toc_title.value_or(*page.reference_type)),
                           encode_href(page.entry_name));
    }
  }
  // The guide element is left out altogether when no page has a reference type.
  if (!guide.empty()) {
    opf += "  <guide>\n" + guide + "  </guide>\n";
  }
  opf += "</package>\n";
  return opf;
}

std::string EpubWriter::toc_ncx() const {
  const auto entries = table_of_contents();
  std::string ncx =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">\n"
      "  <head>\n";
  // Has to be the identifier that the OPF declares under BookId, since readers match the two.
  ncx += fmt::format("    <meta name=\"dtb:uid\" content=\"{}\"/>\n", escape_xml(identifier_));
  // At least 1, even for a book without entries.
  ncx += fmt::format("    <meta name=\"dtb:depth\" content=\"{}\"/>\n",
                     std::max(1, max_depth(entries)));
  ncx +=
      "    <meta name=\"dtb:totalPageCount\" content=\"0\"/>\n"
      "    <meta name=\"dtb:maxPageNumber\" content=\"0\"/>\n"
      "  </head>\n";
  ncx += fmt::format("  <docTitle><text>{}</text></docTitle>\n", escape_xml(title_));
  if (author_) {
    ncx += fmt::format("  <docAuthor><text>{}</text></docAuthor>\n", escape_xml(*author_));
  }
  ncx += "  <navMap>\n";
  // write_nav_points raises the counter before using it, so the first entry gets playOrder 1.
  int play_order = 0;
  write_nav_points(ncx, entries, play_order, 4);
  ncx += "  </navMap>\n</ncx>\n";
  return ncx;
}

std::string EpubWriter::nav_xhtml() const {
  const auto entries = table_of_contents();
  std::string nav =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE html>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">\n"
      "<head>\n";
  nav += fmt::format("  <title>{}</title>\n", escape_xml(title_));
  nav += "</head>\n<body>\n  <nav epub:type=\"toc\" id=\"toc\">\n";
  nav += fmt::format("    <h1>{}</h1>\n", escape_xml(title_));
  if (!entries.empty()) {
    write_nav_list(nav, entries, 4);
  }
  nav += "  </nav>\n</body>\n</html>\n";
  return nav;
}

std::string numbered_file_name(std::string_view name, unsigned number) {
  if (number <= 1) {
    return std::string(name);
  }
  const std::size_t dot = name.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot);
  std::string_view stem = name.substr(0, name.size() - extension.size());
  const std::string suffix = fmt::format(" ({})", number);
  // Bytes left for the stem: the limit less 4 for " (2)" and 5 for ".epub" in the example. The
  // inner min keeps the unsigned subtraction from wrapping when the extension alone fills the
  // limit.
  const std::size_t room =
      infrastructure::kMaxFilenameBytes -
      std::min(infrastructure::kMaxFilenameBytes, suffix.size() + extension.size());
  if (stem.size() > room) {
    // Cut at a character boundary, then stripped of trailing blanks so that none is left doubled
    // in front of the number.
    stem = infrastructure::trim_end(infrastructure::utf8_prefix(stem, room));
  }
  return fmt::format("{}{}{}", stem, suffix, extension);
}

std::expected<fs::path, EpubWriteError> EpubWriter::write(const fs::path& output_path,
                                                          const ExistingFiles& existing) {
  // A picture collected for the book can be gone by the time it is packed (its folder cleaned
  // meanwhile); it is left out like a picture that was never there. One that goes while the
  // package is written fails that go, and the package is written again without it.
  drop_vanished_resources();
  auto written = write_package(output_path, existing);
  // Another attempt follows only if at least one resource was removed, so the loop ends after at
  // most as many retries as there are resources. A failure with another cause is returned at once.
  while (!written && drop_vanished_resources()) {
    written = write_package(output_path, existing);
  }
  return written;
}

bool EpubWriter::drop_vanished_resources() {
  // Only resources backed by a file can vanish; those held in memory are kept. The cover is not
  // looked at, so losing its file makes the write fail.
  const auto removed = std::erase_if(resources_, [](const Entry& resource) {
    const auto* file = std::get_if<FileEntrySource>(&resource.source);
    if (file == nullptr || ::access(file->path.c_str(), R_OK) == 0) {
      return false;
    }
    const std::string quoted = infrastructure::debug_quoted(file->path.string());
    if (errno == ENOENT) {
      LOG_WARN(kLogTarget, "Image file not found: {}", quoted);
    } else {
      LOG_WARN(kLogTarget, "Failed to read image file: {}", quoted);
    }
    return true;
  });
  return removed > 0;
}

std::expected<fs::path, EpubWriteError> EpubWriter::write_package(
    const fs::path& output_path, const ExistingFiles& existing) const {
  auto generate_error = [](std::string message) {
    return std::unexpected(EpubWriteError{EpubWriteError::Stage::Generate, std::move(message)});
  };
  auto write_error = [](std::string message) {
    return std::unexpected(EpubWriteError{EpubWriteError::Stage::Write, std::move(message)});
  };
  // Without a page the spine would be empty and the book could not be opened anywhere.
  if (pages_.empty()) {
    return generate_error("The book has no content page");
  }

  // The package documents must outlive zip_close, which reads every buffer.
  const std::string opf = content_opf();
  const std::string ncx = toc_ncx();
  const std::string nav = nav_xhtml();

  const fs::path directory =
      output_path.has_parent_path() ? output_path.parent_path() : fs::path(".");
  // Cleans up by the prefix of output_path, not of the final target. The temporary file below is
  // named from the same path, so the next export of this book finds what a killed one left.
  remove_partial_packages(directory, output_path);
  const std::string name = output_path.filename().string();
  // A book that keeps other files replaces only its own, under the name it has.
  const std::optional<std::string> own =
      existing.keep ? own_file_name(directory, name, existing.own) : std::nullopt;
  // Stays the requested path unless an own file was found; then that file's name, perhaps a
  // numbered one, is used in the same folder.
  fs::path target = output_path;
  if (own) {
    target.replace_filename(*own);
  }
  // The package output creates the file by its name; the writer removes it unless it becomes
  // the package.
  auto temporary = infrastructure::AtomicFileWriter::adopt(
      target,
      directory / fmt::format("{}{}.tmp",
                              infrastructure::owned_name_prefix(temporary_prefix(output_path)),
                              infrastructure::new_uuid_v4()));

  fill_libzip_open_statics();
  zip_error_t open_error;
  zip_error_init(&open_error);
  auto* output = new PackageOutput(temporary.temp_path());
  zip_source_t* package = zip_source_function_create(PackageOutput::callback, output, &open_error);
  // Without a source libzip has not taken over the object, so it is deleted here. Once the source
  // exists, freeing that deletes it through ZIP_SOURCE_FREE.
  if (package == nullptr) {
    delete output;
  }
  std::unique_ptr<zip_t, ZipArchiveCloser> archive(
      package == nullptr ? nullptr
                         : zip_open_from_source(package, ZIP_CREATE | ZIP_EXCL, &open_error));
  if (!archive) {
    // A failed open leaves the source with the caller, whereas a successful one hands it to the
    // archive.
    if (package != nullptr) {
      zip_source_free(package);
    }
    std::string message = zip_error_strerror(&open_error);
    zip_error_fini(&open_error);
    return write_error(message);
  }
  zip_error_fini(&open_error);
  zip_t* za = archive.get();
  auto archive_error = [za]() { return std::string(zip_strerror(za)); };

  auto add = [&](const std::string& name, zip_source_t* zip_source,
                 bool compress) -> std::expected<void, std::string> {
    if (zip_source == nullptr) {
      return std::unexpected(fmt::format("{}: {}", name, archive_error()));
    }
    // On success the archive owns the source and frees it; on failure it still belongs to this
    // function. The UTF-8 flag tells libzip how the entry name is encoded.
    zip_int64_t index = zip_file_add(za, name.c_str(), zip_source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(zip_source);
      return std::unexpected(fmt::format("{}: {}", name, archive_error()));
    }
    if (!compress &&
        zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0) {
      return std::unexpected(fmt::format("{}: {}", name, archive_error()));
    }
    return {};
  };
  auto add_text = [&](const std::string& name, std::string_view text, bool compress) {
    // The 0 means libzip neither copies nor frees the text, so it must stay alive and unchanged
    // until zip_close. The documents above, the constants and the members all do.
    return add(name, zip_source_buffer(za, text.data(), text.size(), 0), compress);
  };
  auto add_entry = [&](const std::string& name, const EntrySource& source, bool compress) {
    if (const auto* bytes = std::get_if<std::string>(&source)) {
      return add_text(name, *bytes, compress);
    }
    // Read straight from the file while the archive is written: never held in memory.
    return add(name, zip_source_file(za, std::get<FileEntrySource>(source).path.c_str(), 0, -1),
               compress);
  };

  // mimetype must come first and uncompressed so readers can sniff the container type.
  std::expected<void, std::string> added = add_text("mimetype", kMimetype, false);
  if (added)
    added = add_text("META-INF/container.xml", kContainerXml, true);
  if (added)
    added = add_text("OEBPS/content.opf", opf, true);
  if (added)
    added = add_text("OEBPS/toc.ncx", ncx, true);
  if (added)
    added = add_text("OEBPS/nav.xhtml", nav, true);
  if (added && stylesheet_)
    added = add_text("OEBPS/stylesheet.css", *stylesheet_, true);
  if (added && cover_)
    added = add_entry("OEBPS/" + cover_->name, cover_->source, cover_->compress);
  for (const auto& resource : resources_) {
    if (!added)
      break;
    added = add_entry("OEBPS/" + resource.name, resource.source, resource.compress);
  }
  for (const auto& page : pages_) {
    if (!added)
      break;
    added = add_text("OEBPS/" + page.entry_name, page.xhtml, true);
  }
  if (!added) {
    // Leaving here discards the archive before anything has been packed, as libzip does the
    // packing in zip_close.
    return generate_error(added.error());
  }

  // Declared after the archive and the temporary file, so it is destroyed first: its thread has
  // ended before the temporary file's owner goes away.
  EarlyWriteback writeback(temporary.temp_path());
  // 0.02 asks for a report after every 2 percent of progress, so about 50 flush requests for a
  // whole book.
  zip_register_progress_callback_with_state(za, 0.02, EarlyWriteback::on_progress, nullptr,
                                            &writeback);
  // zip_close writes every entry (reading file-backed ones now) and frees the archive.
  if (zip_close(za) != 0) {
    // A failed zip_close leaves the archive open. The message is read from it first, and the
    // unique_ptr then discards it.
    return write_error(archive_error());
  }
  // zip_close has already freed the archive; without the release the deleter would free it a
  // second time.
  archive.release();

  // The package output creates its file with mode 0600; the commit gives a book an ordinary user
  // file's mode.
  if (!existing.keep || own) {
    // Reached when other files need not be kept or when the target is the book's own earlier file,
    // so replacing what stands there is intended.
    if (auto committed = temporary.commit(); !committed) {
      return write_error(committed.error().code.message());
    }
    return target;
  }
  // Other files are kept and no own file was found, so the book takes a name that is not in use
  // yet. The callback supplies the candidates, and the name finally taken is returned to the
  // caller.
  auto taken = temporary.commit_under_free_name(
      [&name](unsigned number) { return numbered_file_name(name, number); });
  if (!taken) {
    return write_error(taken.error().code.message());
  }
  return std::move(*taken);
}

}  // namespace tessarine::converter
