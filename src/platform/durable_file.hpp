// Durable file replacement: readers see the old content or the new, never a half-written file.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "common/error.hpp"

namespace tekura::platform {

// Writes `content` to a temporary file in the same folder (a new file under a random name, created
// with exactly `mode` where the system has modes), flushes it to disk, renames it over `target` and
// flushes the folder. On failure `target` keeps its old content and the error's cause is the
// operating system's text.
Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view content, unsigned mode = 0600);

// Creates `folder` and any missing parents, each new one readable only by the user (0700 where the
// system has modes); an existing final folder of ours is narrowed to 0700. Fails when something
// other than a folder is in the way, when the final folder is a link, or when another user owns it.
Result<void> create_private_folder(const std::filesystem::path& folder);

// Makes a new folder in `parent` named `prefix` followed by random characters, readable only by the
// user, and fails rather than reuse anything already there: nobody else can have put or swapped a
// file in it. Returns its path.
Result<std::filesystem::path> create_new_private_folder(const std::filesystem::path& parent, std::string_view prefix);

// Whether `file` is a plain file (not a link) of this user's own: what another user put in a folder
// both can write is never read as ours.
bool is_own_file(const std::filesystem::path& file);

// Flushes a folder's entries (a rename or a new link in it) to disk; failures are ignored.
void sync_folder(const std::filesystem::path& folder);

// A file that only grows at its end, for logs that must survive a crash record by record.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  // Writes all of `bytes` at the end; with `flush`, returns only once they are on disk. A failure
  // may leave part of `bytes` written: readers must tell a torn last record.
  virtual Result<void> append(std::string_view bytes, bool flush) = 0;
};

enum class AppendOpen { existing_or_new, new_only };
// Opens (creating it with `mode` where the system has modes) `path` for appending. Never through a
// link, and only a file of the user's own; `new_only` refuses a file already there.
Result<std::unique_ptr<AppendFile>> open_append_file(const std::filesystem::path& path, unsigned mode = 0600,
                                                     AppendOpen how = AppendOpen::existing_or_new);

}  // namespace tekura::platform
