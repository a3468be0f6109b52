#include "app/panel_url_file.hpp"

#include <charconv>
#include <system_error>

#include "common/files.hpp"
#include "platform/durable_file.hpp"

namespace tekura {

Result<std::filesystem::path> publish_panel_url(const std::filesystem::path& folder, const std::string& url) {
  if (auto made = platform::create_private_folder(folder); !made) return std::unexpected(made.error());
  auto file = folder / "panel-url";
  // Through a rename, so a reader never opens a half-written token.
  if (auto written = platform::write_file_atomically(file, url + "\n", 0600); !written)
    return fail("no se pudo escribir " + path_text(file), written.error().full_text());
  return file;
}

void withdraw_panel_url(const std::filesystem::path& file, const std::string& url) {
  // Another copy started later may have put its own address there; that one stays.
  auto text = read_whole_file(file);
  if (!text || *text != url + "\n") return;
  std::error_code ec;
  std::filesystem::remove(file, ec);
}

std::string panel_line(const std::string& url, platform::OutputKind output,
                       const std::optional<std::filesystem::path>& url_file) {
  using enum platform::OutputKind;
  // A pipe may end anywhere (`| logger`, a container's log): only a terminal is read there and then.
  if (output == Terminal) return "Panel: " + url;
  std::string line = "Panel: " + url.substr(0, url.find('?'));
  if (url_file)
    return line + " (el token de acceso no se muestra aquí: la dirección completa está en " + path_text(*url_file) + ")";
  return line + " (el token de acceso no se muestra aquí; inicie el programa desde una terminal para verlo)";
}

std::optional<std::string> running_panel_url(const std::filesystem::path& folder) {
  return panel_url_in_file(folder / "panel-url");
}

std::optional<std::string> panel_url_in_file(const std::filesystem::path& file) {
  // Someone else's file could send the window to their page, with our token given to them next.
  if (!platform::is_own_file(file)) return std::nullopt;
  auto text = read_whole_file(file);
  if (!text) return std::nullopt;
  std::string url = text->substr(0, text->find('\n'));
  // Only the shape this program writes: http://127.0.0.1:<port>/?token=<hex>.
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (!url.starts_with(prefix)) return std::nullopt;
  unsigned port = 0;
  const char* begin = url.data() + prefix.size();
  auto [end, ec] = std::from_chars(begin, url.data() + url.size(), port);
  if (ec != std::errc() || end == begin || port == 0 || port > 65535 ||
      std::string_view(end).substr(0, 8) != "/?token=")
    return std::nullopt;
  if (platform::loopback_listener_is_own(static_cast<uint16_t>(port)) == false) return std::nullopt;
  return url;
}

}  // namespace tekura
