// Processes through posix_spawn: no fork of a threaded program, and the child's signal mask is set
// explicitly (ours blocks the stop signals, which a child must not inherit).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "common/text.hpp"
#include "platform/process.hpp"

// POSIX leaves this declaration to the program. start_detached passes it on whole;
// ChildProcess::start filters it first.
extern char** environ;

namespace tekura::platform {
namespace {

// Builds the null-terminated array that posix_spawn expects. The pointers lead into `owned`, which
// must outlive the result and not be changed meanwhile.
std::vector<char*> pointers(std::vector<std::string>& owned) {
  std::vector<char*> out;
  for (auto& s : owned) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Pairs the init and destroy calls of both spawn structures, so that each early return releases
// them. The empty signal mask only takes effect through POSIX_SPAWN_SETSIGMASK, hence it is added
// to whatever flags the caller gives.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup(short flags) {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK));
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
};

}  // namespace

// Starts the program in a session of its own, away from our terminal, with its three standard
// streams on /dev/null. The value returned is its pid.
Result<int64_t> start_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  SpawnSetup setup(POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // It outlives us: none of our descriptors may go with it, whether or not whoever opened them
  // asked for close-on-exec (a listening socket carried on would keep our panel's address taken).
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  std::string path = program.string();
  std::vector<std::string> owned{path};
  owned.insert(owned.end(), args.begin(), args.end());
  auto argv = pointers(owned);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0) return fail(fmt::format("no se pudo iniciar {}", utf8_lossy(path)), std::strerror(rc));
  return static_cast<int64_t>(pid);
}

// Owns the child and the read end of its output pipe; destroying it ends both.
struct ChildProcess::Impl {
  pid_t pid = -1;
  int output = -1;
  // Bytes read but not yet returned, since one read may bring several lines or part of one.
  std::string buffer;
  // Set once wait has reaped the child. After that the kernel may give the pid to another process,
  // so it must not be signalled or waited for again.
  std::optional<int> exit_status;

  ~Impl() {
    // The wait after SIGKILL reaps the child, which would otherwise stay as a zombie.
    if (pid > 0 && !exit_status) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (output >= 0) ::close(output);
  }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
// Assigning over a running child destroys its Impl, and so kills it.
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

Result<ChildProcess> ChildProcess::start(const std::filesystem::path& program, Options options) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // Inherited variables that options.env also names are left out here, so none appears twice.
    // One given with an empty value is not added back below, which removes it for the child.
    if (!options.env.contains(entry.substr(0, entry.find('=')))) env.push_back(std::move(entry));
  }
  for (const auto& [name, value] : options.env)
    if (!value.empty()) env.push_back(name + "=" + value);
  std::vector<std::string> args{program.string()};
  args.insert(args.end(), options.args.begin(), options.args.end());
  auto argv = pointers(args);
  auto envp = pointers(env);

  auto impl = std::make_unique<Impl>();
  int out[2] = {-1, -1};
  // O_CLOEXEC keeps both pipe ends out of other children; the dup2 below makes a copy on stdout
  // without that flag, which is the one the program keeps.
  if (options.read_output && ::pipe2(out, O_CLOEXEC) != 0) return fail("no se pudo crear la tubería", std::strerror(errno));
  SpawnSetup setup(0);
  if (options.read_output) posix_spawn_file_actions_adddup2(&setup.actions, out[1], STDOUT_FILENO);
  int rc = posix_spawn(&impl->pid, args[0].c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  // Our copy of the write end must go, or read_line would never see the end of the output after
  // the child exits.
  if (out[1] >= 0) ::close(out[1]);
  // Stored before rc is checked so that Impl's destructor closes the read end on failure as well.
  impl->output = out[0];
  if (rc != 0) {
    // After a failed spawn the pid has no defined value; -1 keeps the destructor from signalling a
    // stranger.
    impl->pid = -1;
    return fail(fmt::format("no se pudo iniciar {}", utf8_lossy(args[0])), std::strerror(rc));
  }
  return ChildProcess(std::move(impl));
}

// Returns the next line without its newline. An empty result means the time ran out, the output
// ended or failed, or it was never captured.
std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Buffered lines come first, before the clock is looked at, so they are returned even with a
    // zero timeout.
    if (auto pos = impl_->buffer.find('\n'); pos != std::string::npos) {
      std::string line = impl_->buffer.substr(0, pos);
      impl_->buffer.erase(0, pos + 1);
      return line;
    }
    if (impl_->output < 0) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{impl_->output, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the time left is worked out anew.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[512];
    ssize_t n = ::read(impl_->output, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    impl_->buffer.append(chunk, static_cast<size_t>(n));
  }
}

void ChildProcess::request(StopRequest request) {
  // A reaped child is left alone, as its pid may belong to someone else by now.
  if (impl_->exit_status) return;
  int sig = request == StopRequest::Terminate ? SIGTERM : request == StopRequest::Interrupt ? SIGINT : SIGKILL;
  ::kill(impl_->pid, sig);
}

// Looks at least once, even with a zero timeout, then every 10 ms until the deadline. Empty means
// no exit was seen in time; once known, the status is returned on each later call.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!impl_->exit_status) {
    int status = 0;
    pid_t r = ::waitpid(impl_->pid, &status, WNOHANG);
    if (r == impl_->pid) {
      // The shell's convention: a normal exit gives its own code, and death by signal gives 128
      // plus the signal, so SIGKILL (9) reads as 137.
      impl_->exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return impl_->exit_status;
}

int ChildProcess::id() const { return impl_->pid; }

}  // namespace tekura::platform
