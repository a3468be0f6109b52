/*
 * Finds the embedded page for a request path, unpacks it and names its content type. Lookups
 * compare whole paths, and unpacking is left to the variant the build links.
 */
#include "app/page_set.hpp"

namespace tekura {

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".png", "image/png"}, {".svg", "image/svg+xml"}, {".ico", "image/x-icon"},
      {".json", "application/json"}, {".woff2", "font/woff2"}, {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [ext, type] : kTypes)
    if (path.ends_with(ext)) return type;
  // Reached for an extension not in the table; browsers usually download such a type instead of
  // showing it.
  return "application/octet-stream";
}

const PageEntry* PageSet::find(std::string_view path) const {
  for (const auto& entry : entries_)
    if (entry.path == path) return &entry;
  return nullptr;
}

std::optional<ServedPage> PageSet::serve(std::string_view request_path) const {
  std::string path(request_path);
  const PageEntry* entry = find(path);
  if (!entry) entry = find(path + ".html");
  // For "/help/" this tries "/help/index.html", without doubling the slash.
  if (!entry) entry = find(path + (path.ends_with('/') ? "index.html" : "/index.html"));
  if (!entry) entry = find("/index.html");
  if (!entry) return std::nullopt;

  auto body = unpack_page(*entry);
  if (!body) return std::nullopt;
  // The type comes from the entry that answered, not from the request: "/orders" answered by
  // "/index.html" must go out as HTML.
  return ServedPage{std::string(entry->path), std::string(content_type_for(entry->path)), std::move(*body)};
}

}  // namespace tekura
