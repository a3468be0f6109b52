// The control panel's files, compiled into the executable and served from memory.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tekura {

struct PageEntry {
  std::string_view path;  // request path, starting with "/"
  const unsigned char* data;
  size_t size;
  size_t original_size;
};

struct ServedPage {
  std::string path;  // the entry that answered
  std::string content_type;
  std::string body;
};

class PageSet {
 public:
  explicit PageSet(std::span<const PageEntry> entries) : entries_(entries) {}

  // Lookup order: the path, the path + ".html", the path + "/index.html", else the document shell,
  // so a path naming a screen still starts the panel.
  std::optional<ServedPage> serve(std::string_view request_path) const;
  std::span<const PageEntry> entries() const { return entries_; }

 private:
  const PageEntry* find(std::string_view path) const;
  std::span<const PageEntry> entries_;
};

std::string_view content_type_for(std::string_view path);

// The entry's original bytes. The build picks how pages are embedded: brotli streams where the
// program has a brotli decoder (page_set_brotli.cpp), the bytes as they are elsewhere
// (page_set_stored.cpp). Nothing when the entry does not unpack to its recorded size.
std::optional<std::string> unpack_page(const PageEntry& entry);

// The panel built into this executable (generated at build time; linked by the program only).
const PageSet& embedded_page_set();

}  // namespace tekura
