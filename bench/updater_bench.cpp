// Update download throughput on loopback: the window's download path (file, progress, digest)
// against a bare streamed read, and the digest alone.
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "core/state.hpp"
#include "support/temp_folder.hpp"
#include "updater/digest.hpp"
#include "updater/download.hpp"

using namespace tekura;
using Clock = std::chrono::steady_clock;

namespace {

// The steady clock is monotonic, so a change of system time during a run cannot distort a
// measurement.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main() {
  constexpr size_t size = 64u << 20;
  // The header of a Linux x86-64 program, so the format check passes; nothing starts it.
  std::string program(size, 'x');
  const char header[] = {0x7f, 'E', 'L', 'F', 2, 1, 1, 0};
  program.replace(0, sizeof header, header, sizeof header);
  // Bytes 18 and 19 are the ELF machine field, low byte first: 0x3E, 0x00 reads as 0x003E, x86-64.
  program[18] = 0x3E, program[19] = 0;

  httplib::Server server;
  server.Get("/setup.exe", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(program, "application/octet-stream");
  });
  // Binding happens here rather than in the thread because the URL below needs the chosen port.
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/setup.exe";

  testing::TempFolder folder;
  UpdaterOptions options;
  options.storage.paths = Paths::in_folder(folder.path() / "app", "Tekura_Printer.exe");
  std::filesystem::create_directories(folder.path() / "app");
  options.working_dir = folder.path();
  options.updater_state = std::make_shared<UpdaterState>();
  // With both waits at zero, the timed command measures work rather than pauses.
  options.timings.settle_after_download = std::chrono::milliseconds(0);
  options.timings.exit_delay = std::chrono::milliseconds(0);
  // Ending the process is replaced by a no-op, so the results can still be printed; the handover
  // likewise just reports success.
  options.exit_process = [](int) {};
  options.start_handover = [](const Handover&) -> Result<void> { return {}; };

  // The floor: the same bytes streamed and thrown away.
  auto http = *HttpClient::create();
  auto start = Clock::now();
  HttpRequest request;
  request.url = url;
  // The stream's own result is discarded, so this byte count is what later shows whether the read
  // was complete.
  size_t seen = 0;
  (void)http.stream(request, StreamHandlers{.on_head = {}, .on_chunk = [&](std::string_view piece) {
                                              seen += piece.size();
                                              return true;
                                            }});
  double floor_s = seconds_since(start);

  auto target = folder.path() / "app" / "tmp" / "TeKura_Update_Setup.exe";
  std::filesystem::create_directories(target.parent_path());
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the digest timing starts.
  std::ofstream(target, std::ios::binary) << program;
  start = Clock::now();
  std::string digest = *sha256_file_hex(target);
  double digest_s = seconds_since(start);
  // The offer pairs the URL with the digest just computed, so it must be recorded after hashing
  // and before the command is given that URL.
  options.updater_state->remember_offer({url, digest, "1.3.0"});

  SharedState state;
  size_t events = 0;
  start = Clock::now();
  auto done = download_and_apply_update(url, state, options, [&](const WindowEvent&) { ++events; });
  double command_s = seconds_since(start);
  // Stopping lets the listening call return so the join can finish. Both come before the failure
  // return, since destroying a joinable thread terminates the process.
  server.stop();
  serving.join();
  if (!done || seen != size) {
    std::fprintf(stderr, "download failed: %s\n", done ? "short read" : done.error().message.c_str());
    return 1;
  }

  double mb = static_cast<double>(size) / (1 << 20);
  std::printf("%-44s %10s %10s\n", "64 MiB update on loopback", "seconds", "MiB/s");
  std::printf("%-44s %10.3f %10.1f\n", "bare streamed read (floor)", floor_s, mb / floor_s);
  std::printf("%-44s %10.3f %10.1f\n", "SHA-256 of the file", digest_s, mb / digest_s);
  std::printf("%-44s %10.3f %10.1f\n", "download command (file, progress, digest, swap)", command_s, mb / command_s);
  std::printf("progress events sent: %zu (throttle 80 ms)\n", events);
  // The factor covers the sum: a floor of 0.05 s and a digest of 0.15 s allow 0.6 s. A missed goal
  // is only printed; the exit code stays 0.
  std::printf("goal: the command within 3x the floor plus the digest: %s\n",
              command_s <= 3 * (floor_s + digest_s) ? "met" : "missed");
  return 0;
}
