#include "app/panel_url_file.hpp"

#include <system_error>

#include <spdlog/spdlog.h>

#include "common/files.hpp"
#include "platform/durable_file.hpp"

namespace tekura {

std::optional<std::filesystem::path> publish_panel_url(const std::filesystem::path& folder, const std::string& url) {
  if (auto made = platform::create_private_folder(folder); !made) {
    spdlog::warn("La dirección del panel no se guarda en un archivo: {}", made.error().full_text());
    return std::nullopt;
  }
  auto file = folder / "panel-url";
  // Through a rename, so a reader never opens a half-written token.
  if (auto written = platform::write_file_atomically(file, url + "\n", 0600); !written) {
    spdlog::warn("La dirección del panel no se guarda en {}: {}", path_text(file), written.error().full_text());
    return std::nullopt;
  }
  spdlog::info("Dirección del panel guardada en {}", path_text(file));
  return file;
}

void withdraw_panel_url(const std::filesystem::path& file, const std::string& url) {
  // Another copy started later may have put its own address there; that one stays.
  auto text = read_whole_file(file);
  if (!text || *text != url + "\n") return;
  std::error_code ec;
  std::filesystem::remove(file, ec);
}

}  // namespace tekura
