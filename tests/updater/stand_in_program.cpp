// A newly downloaded program for the swap tests: it leaves "<its own path>.ran" (holding its process
// id) and "<its own path>.args" (its arguments, one per line) and reports itself
// ready as the real program does, unless "<its own path>.hang" is beside it; then it never gets
// ready and waits to be ended.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  auto self = std::filesystem::read_symlink("/proc/self/exe");
  {
    std::ofstream args(self.string() + ".args");
    for (int i = 1; i < argc; ++i) args << argv[i] << "\n";
  }
  std::ofstream(self.string() + ".ran") << ::getpid();
  const char* ready = std::getenv("TEKURA_UPDATE_READY_FILE");
  if (!ready) return 0;
  if (std::filesystem::exists(self.string() + ".hang")) {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::ofstream(std::string(ready) + ".pid") << ::getpid();
  std::ofstream(ready) << "ready";
  return 0;
}
