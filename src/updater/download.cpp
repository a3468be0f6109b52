/*
 * Downloads an update into a private temporary folder, checks it and hands it to
 * apply_downloaded_update. There are two entry points: the window's command, which falls back
 * through several addresses and then local copies, and the runtime's task, which uses the one
 * address it was given. In both, the written file is read back through the same open stream, and
 * its digest and program format are checked before anything is applied. UpdateFolder owns the
 * folder until hand_over, which must follow a successful apply. The command guards itself with
 * download_in_progress; the task clears applying_update when it fails.
 */
#include "updater/download.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "api/backend_client.hpp"
#include "build_settings.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "config/config.hpp"
#include "updater/apply.hpp"
#include "platform/crypto.hpp"
#include "platform/durable_file.hpp"
#include "updater/manifest.hpp"
#include "updater/program_format.hpp"
#include "updater/update_outcome.hpp"

namespace tekura {
namespace {

using Clock = std::chrono::steady_clock;

// The package manager owns an installed package's files and records what it put there; replacing
// the executable behind its back would leave it lying about the installed version.
std::string package_managed_text() {
  return fmt::format("Esta copia se instaló como paquete del sistema; actualícela con: {}", build::package_update_command);
}

constexpr std::string_view missing_digest_text =
    "Actualización rechazada: no se conoce la huella SHA-256 publicada de esta descarga";

// A Linux copy outside the package swaps in only a Linux program named by the manifest.
constexpr std::string_view no_linux_program_text =
    "Esta versión no publica un programa para Linux x86-64 (linux_x86_64_url); esta copia no se puede actualizar sola";

// Byte counts of one stream. total stays 0 when the server announces no length, so 0 has to be
// read as unknown.
struct Downloaded {
  uint64_t downloaded = 0;
  uint64_t total = 0;
};

// The point at which a stream stopped. NoAnswer and Status come before the target file is created,
// so the command can go on to another address after them; the other three end the download.
enum class StreamStep { NoAnswer, Status, Create, Read, Write };

struct StreamProblem {
  StreamStep step = StreamStep::NoAnswer;
  int status = 0;
  std::string text;
};

// Called for each piece with the counts and the time since the last report; true when it reported.
using ProgressFn = std::function<bool(uint64_t downloaded, uint64_t total, Clock::duration since_report)>;

// Reads errno, so it has to be called right after the failed operation, before another library
// call can overwrite it.
std::string os_error_text() { return std::strerror(errno); }

// The update's own folder, made private and new for this attempt: nobody else can have put the
// file there or swap it after its digest was taken. Removed on every way out but the hand-over,
// after which the swap script removes it.
class UpdateFolder {
 public:
  static Result<UpdateFolder> create(const std::filesystem::path& temp_dir) {
    std::error_code ec;
    std::filesystem::create_directories(temp_dir, ec);
    auto made = platform::create_new_private_folder(temp_dir, "tekura-update-");
    if (!made) return fail(fmt::format("Error creando archivo temporal: {}", made.error().full_text()));
    return UpdateFolder(*made);
  }
  // The moved-from object is left with an empty path, which its destructor skips. Otherwise a
  // moved-from temporary would delete the folder that the new object has just taken over.
  UpdateFolder(UpdateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  UpdateFolder& operator=(UpdateFolder&&) = delete;
  ~UpdateFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  void hand_over() { path_.clear(); }

 private:
  explicit UpdateFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// The downloaded file, opened once (created exclusively) and read back through the same stream for
// its digest and its first bytes: what is checked is what is then swapped in or started.
struct Checked {
  std::string sha256;
  std::string head;
  uint64_t size = 0;
};

// Computes digest, size and head in a single pass, so the three describe the same bytes. An empty
// file gives size 0, an empty head and the digest of no bytes, which check_download then compares
// like any other.
Result<Checked> read_back(std::fstream& file) {
  // The order matters: flush pushes buffered bytes out to the file, clear removes state bits that
  // would make seekg fail, and seekg goes back from the write position to the first byte.
  file.flush();
  file.clear();
  file.seekg(0);
  platform::Sha256 hash;
  Checked out;
  std::array<char, 64 * 1024> buffer;
  while (file) {
    file.read(buffer.data(), buffer.size());
    auto got = static_cast<size_t>(file.gcount());
    if (got == 0) break;
    std::string_view piece(buffer.data(), got);
    if (out.head.size() < program_header_size) out.head += piece.substr(0, program_header_size - out.head.size());
    hash.update(piece);
    out.size += got;
  }
  // Reaching the end of the file also sets the fail bit, so bad is what marks a real read error.
  if (file.bad()) return fail("No se pudo leer la actualización descargada");
  auto digest = hash.finish();
  if (!digest) return fail("No se pudo calcular la huella SHA-256", digest.error().cause);
  for (unsigned char b : *digest) out.sha256 += fmt::format("{:02x}", b);
  return out;
}

// The published digest (letter case and surrounding white space do not matter) and this system's
// program format, both on the bytes read back.
Result<void> check_download(const Checked& file, std::string_view expected, UpdateSystem system) {
  // A blank expected digest cannot pass, since the computed one has 64 digits. The format is
  // looked at only after the digest has matched.
  std::string_view wanted = trim(expected);
  if (!iequals_ascii(file.sha256, wanted))
    return fail(fmt::format("La actualización descargada no coincide con su huella SHA-256 publicada (esperada {}, obtenida {})",
                            wanted, file.sha256));
  return check_program_format(file.head, system);
}

// Created exclusively where the C library can (msvcrt's fopen has no exclusive mode: there the new
// folder, private to the user, is what keeps others out).
constexpr std::ios::openmode new_file_mode = this_update_system() == UpdateSystem::Windows ? std::ios::openmode{} : std::ios::noreplace;

// Opened for reading and writing so that read_back can use the same stream. trunc is what lets an
// in-and-out open create a missing file, and binary keeps line-end bytes unchanged on Windows.
std::fstream open_new(const std::filesystem::path& target) {
  return std::fstream(target, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc | new_file_mode);
}

// Streams one address into `target` piece by piece; `target` is only created once an accepted
// status has arrived, so addresses that do not answer leave no file behind.
std::expected<Downloaded, StreamProblem> stream_to_file(const HttpClient& http, const std::string& url,
                                                        std::chrono::milliseconds timeout, std::fstream& out,
                                                        const std::filesystem::path& target,
                                                        const std::function<bool(int)>& accept, const ProgressFn& progress) {
  Downloaded counts;
  bool head_accepted = false;
  std::optional<StreamProblem> problem;
  Clock::time_point last_report;

  StreamHandlers handlers;
  handlers.on_head = [&](const ResponseHead& head) {
    if (!accept(head.status)) {
      problem = StreamProblem{StreamStep::Status, head.status, {}};
      return false;
    }
    counts.total = head.content_length.value_or(0);
    out = open_new(target);
    if (!out) {
      problem = StreamProblem{StreamStep::Create, head.status, os_error_text()};
      return false;
    }
    head_accepted = true;
    last_report = Clock::now();
    return true;
  };
  handlers.on_chunk = [&](std::string_view piece) {
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (!out) {
      problem = StreamProblem{StreamStep::Write, 0, os_error_text()};
      return false;
    }
    counts.downloaded += piece.size();
    auto now = Clock::now();
    // The mark moves only when a report was made, so the time of skipped pieces adds up. With a
    // 200 ms throttle and a piece every 50 ms, one piece in four is reported.
    if (progress(counts.downloaded, counts.total, now - last_report)) last_report = now;
    return true;
  };

  HttpRequest request;
  request.url = url;
  request.timeout = timeout;
  auto status = http.stream(request, handlers);
  // The handlers' own reason goes before the client's error. Without one, an error after the head
  // was accepted is a broken transfer (Read), and an error before it means this address gave
  // nothing (NoAnswer).
  if (problem) return std::unexpected(*problem);
  if (!status) return std::unexpected(StreamProblem{head_accepted ? StreamStep::Read : StreamStep::NoAnswer, 0, status.error().text});
  if (out.fail()) return std::unexpected(StreamProblem{StreamStep::Write, 0, os_error_text()});
  return counts;
}

// Removes the suffix as often as it repeats, so "host//" becomes "host". The suffix must not be
// empty: the loop would then neither shorten the text nor end.
std::string without_trailing(std::string_view text, std::string_view suffix) {
  while (text.ends_with(suffix)) text.remove_suffix(suffix.size());
  return std::string(text);
}

// An unknown total gives 0, which avoids a division by zero and leaves the window's progress
// reports paced by time alone. 50 of 200 bytes gives 25.
double percent_of(uint64_t downloaded, uint64_t total) {
  return total == 0 ? 0.0 : static_cast<double>(downloaded) / static_cast<double>(total) * 100.0;
}

// What the window's download must match: the offer published with that address by the last
// manifest found, else the pending update's when it offers the same address.
std::optional<UpdaterState::Offer> expected_offer(const std::string& download_url, const SharedState& state,
                                                  const UpdaterOptions& options) {
  // Looking the offer up by address ties the digest to the URL being requested. A URL found in
  // neither place, or one whose digest is blank, yields nothing, and the command then refuses to
  // download.
  auto offer = options.updater_state->offer_for(download_url);
  if (!offer) {
    if (auto pending = state.pending_update(); pending && pending->url == download_url)
      offer = UpdaterState::Offer{pending->url, pending->sha256, pending->latest};
  }
  if (!offer || trim(offer->sha256).empty()) return std::nullopt;
  return offer;
}

// Clears the command's flag on every way out.
struct FlagRelease {
  std::atomic<bool>& flag;
  ~FlagRelease() { flag = false; }
};

// A local copy of the update written into `out` (created exclusively at `target`); false when the
// source is not there to be read.
Result<bool> copy_local_update(const std::filesystem::path& source, std::fstream& out, const std::filesystem::path& target) {
  // False sends the caller on to the next candidate, while a failed write is an error that ends
  // the search. The source is read whole into memory before the target is created.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(source, ec)) return false;
  auto bytes = read_whole_file(source);
  if (!bytes) return false;
  out = open_new(target);
  if (!out) return false;
  out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  out.flush();
  if (out.fail()) return fail(fmt::format("Error escribiendo archivo: {}", os_error_text()));
  return true;
}

// Why this copy cannot take the update at all, before anything is downloaded.
std::optional<std::string> refusal(const std::string& url, const UpdaterOptions& options) {
  // choose_update_file leaves the address empty when the manifest names no Linux program; this
  // turns that case into its own message. On Windows a blank address passes this check.
  if (options.storage.paths.managed_by_package) return package_managed_text();
  if (trim(url).empty() && options.system == UpdateSystem::Linux) return std::string(no_linux_program_text);
  return std::nullopt;
}

}  // namespace

// The requested address goes first and the built-in defaults last. Entries may repeat, and
// whichever one answers, its bytes must match the same digest.
std::vector<std::string> download_addresses(const std::string& download_url, std::string_view backend_url,
                                            const std::string& file_name, const UpdateSources& sources) {
  std::vector<std::string> out{download_url, sources.public_download_url + "/downloads/" + file_name};
  // Slashes are removed before "/api" because the downloads folder sits beside the API, not under
  // it: "host/api/" becomes "host/api" and then "host". A blank setting adds no address.
  std::string base = without_trailing(without_trailing(trim(backend_url), "/"), "/api");
  if (!base.empty()) out.push_back(fmt::format("{}/downloads/{}", base, file_name));
  if (sources.keep_loopback_urls)
    for (const auto& origin : sources.loopback_download_origins) out.push_back(origin + "/downloads/" + file_name);
  std::string_view backend = sources.default_backend_url;
  if (backend.ends_with("/api")) backend.remove_suffix(4);
  out.push_back(std::string(backend) + "/downloads/" + file_name);
  out.push_back(sources.default_supabase_url + "/storage/v1/object/public/downloads/" + file_name);
  return out;
}

std::vector<std::filesystem::path> local_update_files(const std::filesystem::path& working_dir,
                                                      const std::optional<std::filesystem::path>& executable,
                                                      const std::string& file_name) {
  std::vector<std::filesystem::path> out;
  for (const char* folder : {"downloads", "backend/downloads", "../backend/downloads", "../../backend/downloads",
                             "../../../backend/downloads"})
    out.push_back(working_dir / folder / file_name);
  if (executable && !executable->empty()) {
    auto d = executable->parent_path();
    out.push_back(d / "downloads" / file_name);
    out.push_back(d / file_name);
    if (d.has_parent_path() && d.parent_path() != d) {
      out.push_back(d.parent_path() / "downloads" / file_name);
      out.push_back(d.parent_path() / "backend" / "downloads" / file_name);
    }
  }
  return out;
}

Result<json> download_and_apply_update(const std::string& download_url, const SharedState& state,
                                       const UpdaterOptions& options, const std::function<void(const WindowEvent&)>& emit) {
  auto& flag = options.updater_state->download_in_progress;
  if (options.storage.paths.managed_by_package) return fail(package_managed_text());
  // exchange sets the flag and returns its earlier value in one atomic step, so of two
  // simultaneous calls only one goes on.
  if (flag.exchange(true)) return fail("Ya hay una descarga de actualización en curso");
  // Made only after the flag was won. If a refused second call cleared it, a third could start
  // beside the first.
  FlagRelease release{flag};
  if (auto refused = refusal(download_url, options)) return fail(*refused);
  if (trim(download_url).empty()) return fail("No hay una URL de descarga válida configurada");
  auto offer = expected_offer(download_url, state, options);
  if (!offer) return fail(std::string(missing_digest_text));
  // The check answers with the address also for a version that is not newer; installing that would
  // be a downgrade (or a version that already failed to start here).
  if (!is_newer_version(build::app_version, offer->version) || is_rejected_version(options.storage.paths, offer->version))
    return fail(fmt::format("La versión {} no es más nueva que la instalada ({}) o ya falló aquí; no se actualiza",
                            offer->version, build::app_version));
  const auto& executable = options.storage.paths.executable;
  if (!executable || executable->empty()) return fail("No se pudo obtener la ruta del ejecutable actual");
  UpdateTarget target = update_target(*executable, options.system);

  auto http = make_updater_client(options, options.timings.download_total);
  if (!http) return fail(http.error());
  // This variable keeps the folder alive: any return before hand_over deletes it together with
  // whatever was downloaded. It is created after the checks that need no download.
  auto folder = UpdateFolder::create(options.storage.paths.temp_dir);
  if (!folder) return std::unexpected(folder.error());
  const auto file = folder->path() / target.file_name;

  auto send_progress = [&](double percent, uint64_t downloaded, uint64_t total, std::string_view status) {
    if (emit) emit(WindowEvent{"update-download-progress", download_progress_payload(percent, downloaded, total, status)});
  };
  std::fstream out;
  // The shared ending for a network download and a local copy: verify, report 100 percent, apply.
  // The stream is closed before applying, since on Windows a file still open for writing can
  // resist being moved or started.
  auto finish = [&](std::string_view status, uint64_t total) -> Result<json> {
    auto checked = read_back(out);
    out.close();
    if (!checked) return std::unexpected(checked.error());
    if (auto verified = check_download(*checked, offer->sha256, options.system); !verified)
      return std::unexpected(verified.error());
    send_progress(100.0, checked->size, std::max(total, checked->size), status);
    UpdateAttempt attempt{offer->version, state.running.load()};
    if (auto applied = apply_downloaded_update(*executable, file, folder->path(), target.kind, attempt, options); !applied)
      return std::unexpected(applied.error());
    // From here the folder must outlive this call, because the started script or installer needs
    // the file in it. After a failed apply the destructor still removes it.
    folder->hand_over();
    flag = false;
    return json(nullptr);
  };

  Config config = read_config(options.storage);
  auto throttle = options.timings.command_progress;
  ProgressFn progress = [&](uint64_t downloaded, uint64_t total, Clock::duration since) {
    double percent = percent_of(downloaded, total);
    // The throttle spaces the reports, but a piece that reaches the announced total is let through
    // at once, so the window sees the transfer end.
    if (since < throttle && percent < 100.0) return false;
    send_progress(percent, downloaded, total, "downloading");
    return true;
  };
  auto accept = [](int status) { return status >= 200 && status <= 299; };
  // The loop moves on only while no address has given an accepted head. A completed transfer ends
  // it through finish, even when the digest is then refused.
  for (const auto& address : download_addresses(download_url, config.backend_url, target.update_file_name, options.sources)) {
    auto got = stream_to_file(*http, address, options.timings.download_total, out, file, accept, progress);
    if (!got) {
      switch (got.error().step) {
        case StreamStep::NoAnswer:
        // This continue belongs to the for loop. No file was created in these two cases, so the
        // next address can still open the target exclusively.
        case StreamStep::Status: continue;
        case StreamStep::Create: return fail(fmt::format("Error creando archivo temporal: {}", got.error().text));
        case StreamStep::Read: return fail(fmt::format("Error durante la descarga: {}", got.error().text));
        case StreamStep::Write: return fail(fmt::format("Error escribiendo archivo: {}", got.error().text));
      }
    }
    std::this_thread::sleep_for(options.timings.settle_after_download);
    return finish("completed", got->total);
  }

  if (options.sources.allow_local_files) {
    for (const auto& source : local_update_files(working_dir_of(options), executable, target.update_file_name)) {
      auto copied = copy_local_update(source, out, file);
      if (!copied) return std::unexpected(copied.error());
      if (*copied) return finish("Descarga completada", 0);
    }
  }
  return fail("Error en descarga: No se pudo conectar al servidor de archivos");
}

// Reports through events instead of a result. On success applying_update stays set, so the update
// remains marked as under way during the exit delay.
void run_update_download(UpdateInfo info, std::shared_ptr<SharedState> state, std::shared_ptr<Channels> channels,
                         const UpdaterOptions& options) {
  if (auto refused = refusal(info.url, options)) {
    send_log(*channels, LogLevel::Warning, *refused);
    send_event(*channels, UpdateErrorEvent{*refused});
    state->applying_update = false;
    return;
  }
  Config config = read_config(options.storage);
  auto client = build_backend_client(config.backend_url, options.client_options);
  if (!client) {
    send_log(*channels, LogLevel::Error, fmt::format("Update: {}", client.error().message));
    state->applying_update = false;
    return;
  }
  send_log(*channels, LogLevel::Info, fmt::format("Descargando actualización {}…", info.latest));

  // A lambda, so that its early returns meet at one place below, which logs, sends the error event
  // and clears applying_update. By then the folder's destructor has already run.
  auto attempt = [&]() -> std::expected<void, std::string> {
    if (trim(info.sha256).empty()) return std::unexpected(std::string(missing_digest_text));
    const auto& executable = options.storage.paths.executable;
    if (!executable || executable->empty()) return std::unexpected("obteniendo ruta ejecutable actual");
    UpdateTarget target = update_target(*executable, options.system);
    auto folder = UpdateFolder::create(options.storage.paths.temp_dir);
    if (!folder) return std::unexpected("creando archivo de descarga");
    const auto file = folder->path() / target.file_name;

    auto throttle = options.timings.runtime_progress;
    ProgressFn progress = [&](uint64_t downloaded, uint64_t total, Clock::duration since) {
      // The last piece gets no exception here, unlike in the command, because the event sent after
      // the stream carries the final counts.
      if (since < throttle) return false;
      send_event(*channels, UpdateProgressEvent{downloaded, total});
      return true;
    };
    // Wider than the command's 200 to 299: only 400 to 599 is refused. Whatever else arrives must
    // still match the digest.
    auto accept = [](int status) { return status < 400 || status > 599; };
    std::fstream out;
    auto got = stream_to_file(client->http, info.url, options.timings.download_total, out, file, accept, progress);
    if (!got) {
      switch (got.error().step) {
        case StreamStep::NoAnswer: return std::unexpected("descargando binario de actualización");
        case StreamStep::Status: return std::unexpected(status_text(got.error().status));
        case StreamStep::Create: return std::unexpected("creando archivo de descarga");
        case StreamStep::Read: return std::unexpected("leyendo stream de actualización");
        case StreamStep::Write: return std::unexpected("escribiendo datos al archivo");
      }
    }
    // Without an announced length total is 0, so the larger count is sent: 5000 bytes received
    // become 5000 of 5000.
    send_event(*channels, UpdateProgressEvent{got->downloaded, std::max(got->total, got->downloaded)});
    auto checked = read_back(out);
    out.close();
    if (!checked) return std::unexpected(checked.error().message);
    if (auto verified = check_download(*checked, info.sha256, options.system); !verified)
      return std::unexpected(verified.error().message);
    UpdateAttempt record{info.latest, state->running.load()};
    if (auto applied = apply_downloaded_update(*executable, file, folder->path(), target.kind, record, options); !applied)
      return std::unexpected(applied.error().message);
    // The folder is destroyed when this lambda returns, so the hand-over has to happen inside it.
    folder->hand_over();
    return {};
  };

  if (auto done = attempt(); !done) {
    send_log(*channels, LogLevel::Error, fmt::format("Update falló: {}", done.error()));
    send_event(*channels, UpdateErrorEvent{done.error()});
    state->applying_update = false;
  }
}

}  // namespace tekura
