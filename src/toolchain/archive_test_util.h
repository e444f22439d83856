/*
 * Writes small zip or tar.xz files for tests from a list of entries, stopping at the first
 * libarchive error and reporting it as false.
 */
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lumaread::toolchain::testutil {

// Tests fill this by position, so the field order is part of its use. If both flags are set,
// folder wins because it is checked first.
struct ArchiveEntry {
  std::string name;
  std::string content;
  bool folder = false;
  bool symlink = false;  // content is the link target
};

// Writes a "zip" or "tar.xz" archive holding the entries in order.
inline bool WriteArchive(const std::filesystem::path& path, const std::string& type,
                         const std::vector<ArchiveEntry>& entries) {
  struct archive* a = archive_write_new();
  // Any type other than "zip" produces a tar.xz.
  if (type == "zip") {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_xz(a);
  }
  bool ok = archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
  for (const auto& e : entries) {
    if (!ok) break;
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    if (e.folder) {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
    } else if (e.symlink) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.content.c_str());
      archive_entry_set_perm(entry, 0777);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0755);
      // The tar header stores the size ahead of the data, so it must be set before the header is
      // written.
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    ok = archive_write_header(a, entry) == ARCHIVE_OK;
    // Folders and links have no data; a link's content has already gone into its header.
    if (ok && !e.folder && !e.symlink && !e.content.empty()) {
      ok = archive_write_data(a, e.content.data(), e.content.size()) == static_cast<la_ssize_t>(e.content.size());
    }
    archive_entry_free(entry);
  }
  // close stands first in the condition so that it runs even after an earlier failure. It also
  // writes the final blocks, so its result counts.
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok;
}

}  // namespace lumaread::toolchain::testutil
