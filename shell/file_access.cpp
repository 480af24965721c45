/*
 * Resolves directories and single paths to one form as they are added, then resolves a queried
 * path the same way before matching it.
 */
#include "file_access.hpp"

#include <algorithm>
#include <system_error>

namespace tessarine::shell {
namespace {

// Empty means failure. A path whose last parts do not exist still resolves.
std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code error;
  auto result = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
  return error ? std::filesystem::path() : result;
}

// Compares whole components, so /tmp/ab is not within /tmp/a; root itself is.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto [root_end, path_it] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_end == root.end();
}

}  // namespace

void FileAccess::add_root(const std::filesystem::path& directory) {
  if (auto root = resolved(directory); !root.empty())
    roots_.push_back(std::move(root));
}

void FileAccess::grant(const std::filesystem::path& path) {
  if (auto granted = resolved(path); !granted.empty())
    granted_.insert(std::move(granted));
}

bool FileAccess::allows(const std::filesystem::path& path) const {
  // A relative path would depend on the working directory.
  if (!path.is_absolute())
    return false;
  const auto target = resolved(path);
  if (target.empty())
    return false;
  if (granted_.contains(target))
    return true;
  return std::ranges::any_of(roots_, [&](const auto& root) { return is_within(target, root); });
}

}  // namespace tessarine::shell
