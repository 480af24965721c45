// Per-user directories (XDG base directories) and the product's own places in them.
// Pure look-ups: nothing here creates a directory.
#pragma once

#include <filesystem>
#include <optional>

namespace tessarine::infrastructure {

// $HOME when set and absolute.
std::optional<std::filesystem::path> home_dir();
// $XDG_DATA_HOME when absolute, else $HOME/.local/share.
std::optional<std::filesystem::path> data_dir();
// The per-user local data directory; on Linux the same as data_dir().
std::optional<std::filesystem::path> local_data_dir();
// data_dir()/Halvenor/Tessarine: config.toml, settings.json, tessarine.db, .device_id, ...
std::optional<std::filesystem::path> product_data_dir();
// local_data_dir()/Halvenor.Tessarine/logs/Tessarine.log
std::optional<std::filesystem::path> log_file_path();
// XDG_DOWNLOAD_DIR from user-dirs.dirs when set, else $HOME/Downloads.
std::optional<std::filesystem::path> download_dir();
// XDG_DOCUMENTS_DIR from user-dirs.dirs when set, else $HOME/Documents.
std::optional<std::filesystem::path> documents_dir();

}  // namespace tessarine::infrastructure
