// The icon on a private session bus, with a stand-in tray host (a StatusNotifierWatcher) and a
// stand-in notification service: the item registers, its state, tooltip and menu follow show(),
// the menu's entries act, and notifications arrive with their texts.
#include "platform/tray.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tekura::platform {
namespace {

using namespace std::chrono_literals;

// A session bus of the test's own, which DBUS_SESSION_BUS_ADDRESS points to while it lives.
class PrivateBus {
 public:
  // Starts dbus-daemon as a child with its standard output on a pipe, and reads from that pipe the
  // address the daemon chose for itself. The read also serves as the wait for the daemon to be
  // listening, so no sleep is needed before clients connect.
  PrivateBus() {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    // The child becomes the daemon. If the program cannot be run, execlp returns and the child
    // leaves through _exit, so it neither goes on running tests nor runs the parent's exit
    // handlers.
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    char buf[512];
    // Blocks until the daemon prints its address. The parent has closed its own write end first:
    // otherwise a child that died without printing would leave the pipe open and this read would
    // never return.
    ssize_t n = ::read(out[0], buf, sizeof buf - 1);
    ::close(out[0]);
    // Zero bytes mean that the child ended without an address, for example with 127 when
    // dbus-daemon is not installed. The address then stays empty, and up() tells the test to skip.
    if (n <= 0) return;
    // The daemon ends its address with a newline, which is stripped below because it is no part of
    // the address.
    address_.assign(buf, static_cast<size_t>(n));
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
    // An optional keeps a variable that was absent apart from one set to an empty text.
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) previous_ = old;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateBus() {
    if (previous_) ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_->c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // The guard matters: kill with a pid of -1 would signal every process the user may signal.
    // Waiting after the signal reaps the child, so no zombie daemon is left between tests.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool up() const { return !address_.empty(); }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
  std::optional<std::string> previous_;
};

// What a desktop offers the icon: a tray host that takes registrations and a notification
// service that keeps what it was sent. Runs on its own connection and thread.
class DesktopStandIn {
 public:
  struct Sent {
    std::string summary, body;
  };

  // Returns only after the thread has exported both objects and asked for both names, so a tray
  // started right after construction can find its host at once.
  explicit DesktopStandIn(const std::string& address) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // Lives on this constructor's stack and is captured by reference. That holds because the
    // constructor waits for it to turn true, and the thread does not touch it afterwards.
    std::atomic<bool> ready{false};
    thread_ = std::thread([this, address, &ready] {
      // GDBus delivers the calls for an exported object to the context that was the thread's
      // default at registration. Without this push they would go to the global default context
      // instead of the loop run below.
      g_main_context_push_thread_default(context_);
      bus_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      node_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
      // Only method calls are handled; the property handlers are null because the XML declares no
      // properties.
      static const GDBusInterfaceVTable vtable{&DesktopStandIn::call, nullptr, nullptr, {}};
      // The indexes follow the order of the interfaces in kXml: 0 is the tray host, 1 the
      // notification service. Both share one handler, which gets this object as its user data.
      g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this, nullptr, nullptr);
      g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", node_->interfaces[1], &vtable, this, nullptr,
                                        nullptr);
      // The names are requested after the objects are registered, so a client that reacts to a
      // name appearing finds the object behind it already there.
      for (const char* name : {"org.kde.StatusNotifierWatcher", "org.freedesktop.Notifications"}) {
        GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "RequestName", g_variant_new("(su)", name, 0u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (r) g_variant_unref(r);
      }
      ready = true;
      // Serves calls until the destructor's idle source quits the loop. The clean-up after it
      // stays on this thread, since a context must be popped by the thread that pushed it.
      g_main_loop_run(loop_);
      g_object_unref(bus_);
      g_dbus_node_info_unref(node_);
      g_main_context_pop_thread_default(context_);
    });
    while (!ready) std::this_thread::sleep_for(5ms);
  }
  ~DesktopStandIn() {
    // The quit is posted as a source rather than called directly. The constructor may return
    // before the loop is running, and a quit that came before g_main_loop_run would be lost,
    // leaving join waiting forever; a source waits in the context until the loop dispatches it.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(quit, [](gpointer loop) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
                          loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    // The thread uses the loop and the context to its very end, so both are released only after
    // the join.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Returns a copy made under the lock, because call() may add entries on the bus thread while a
  // test is polling.
  std::vector<std::string> registered() {
    std::lock_guard lock(mutex_);
    return registered_;
  }
  std::vector<Sent> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  // GDBus checks incoming calls against this description before they reach call(), so the handler
  // sees just these two methods with these argument types. Changing the order of the interfaces
  // means changing the indexes used at registration.
  static constexpr const char* kXml = R"xml(<node>
    <interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    </interface>
    <interface name="org.freedesktop.Notifications">
      <method name="Notify">
        <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
        <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
        <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
      </method>
    </interface>
  </node>)xml";

  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                   GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<DesktopStandIn*>(self_ptr);
    std::lock_guard lock(self->mutex_);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      // The "&s" format borrows the text from params, which is why it is copied into a string
      // before the handler returns.
      const gchar* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      self->registered_.emplace_back(service);
      return g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    // What remains is Notify. Summary and body are its fourth and fifth arguments; the null
    // pointers skip the rest.
    const gchar *summary = nullptr, *body = nullptr;
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", nullptr, nullptr, nullptr, &summary, &body, nullptr, nullptr, nullptr);
    self->sent_.push_back({summary, body});
    // The reply is the notification's id, taken from the count after the push: the first one gets
    // 1, so an id is never 0.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", static_cast<guint32>(self->sent_.size())));
  }

  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> registered_;
  std::vector<Sent> sent_;
};

// The test's own look at the item, as a tray host would take it.
class Host {
 public:
  explicit Host(const std::string& address) {
    // A separate connection makes the test a different client from the tray, so each question
    // travels over the bus as one from a real host would.
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~Host() { g_object_unref(bus_); }

  // Reads a property as text. A failed call or a value of another type gives an empty string,
  // which lets a polling check simply try again.
  std::string text(const std::string& item, const char* interface, const char* property) {
    GVariant* v = get(item, interface, property);
    if (!v) return "";
    std::string out;
    // Status, Id and IconName are plain strings. The tooltip is a structure, and the last of its
    // four fields is the one compared.
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) {
      out = g_variant_get_string(v, nullptr);
    } else if (g_variant_is_of_type(v, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
      const gchar* tip = nullptr;
      g_variant_get(v, "(&s@a(iiay)&s&s)", nullptr, nullptr, nullptr, &tip);
      out = tip;
    }
    g_variant_unref(v);
    return out;
  }

  std::vector<std::string> menu_labels(const std::string& item) {
    // Asks for the children of the root entry, 0, at full depth (-1); the empty list of names puts
    // no limit on the properties returned.
    GVariant* r = g_dbus_connection_call_sync(bus_, item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                              g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    std::vector<std::string> labels;
    if (!r) return labels;
    // Child 1 of the reply is the root entry, after the layout's revision number. In turn, child 2
    // of an entry holds its children and child 1 its properties.
    GVariant* layout = g_variant_get_child_value(r, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      // Each child comes wrapped in a variant and has to be unwrapped before its fields can be
      // read.
      GVariant* child = g_variant_get_variant(boxed);
      GVariant* props = g_variant_get_child_value(child, 1);
      const gchar* label = nullptr;
      // An entry without a label, such as a separator, is listed as a dash so that it keeps its
      // position. The label is borrowed from props, so it is copied before props is released.
      labels.emplace_back(g_variant_lookup(props, "label", "&s", &label) ? label : "—");
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(r);
    return labels;
  }

  // Sends the event a host sends when the user picks the entry, and waits up to five seconds for
  // the reply. The effect is checked through the callback counters.
  void click(const std::string& item, int id) {
    GVariant* r = g_dbus_connection_call_sync(bus_, item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                                              g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
  }

 private:
  GVariant* get(const std::string& item, const char* interface, const char* property) {
    GVariant* r = g_dbus_connection_call_sync(bus_, item.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                                              "Get", g_variant_new("(ss)", interface, property), G_VARIANT_TYPE("(v)"),
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!r) return nullptr;
    GVariant* v = nullptr;
    // Takes a reference of its own on the inner value, so the reply can be released here; the
    // caller releases the value.
    g_variant_get(r, "(v)", &v);
    g_variant_unref(r);
    return v;
  }
  GDBusConnection* bus_;
};

// Polls every 10 ms for up to five seconds. The check can run many times, so it must only look and
// not change anything.
template <typename Check>
bool eventually(Check check) {
  auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    if (check()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look, for a condition that came true during the final sleep.
  return check();
}

// Sets DISPLAY for the test's length: the icon is only for starts with a desktop.
struct WithDisplay {
  std::optional<std::string> previous;
  // A null value removes the variable for the test's length.
  explicit WithDisplay(const char* value) {
    if (const char* old = std::getenv("DISPLAY")) previous = old;
    if (value) ::setenv("DISPLAY", value, 1);
    else ::unsetenv("DISPLAY");
  }
  ~WithDisplay() {
    if (previous) ::setenv("DISPLAY", previous->c_str(), 1);
    else ::unsetenv("DISPLAY");
  }
};

TEST(LinuxTray, TheItemRegistersFollowsTheAgentAndItsMenuActs) {
  PrivateBus bus;
  if (!bus.up()) GTEST_SKIP() << "dbus-daemon is not available";
  WithDisplay display(":0");
  DesktopStandIn desktop(bus.address());
  Host host(bus.address());
  // Declared before the tray because its callbacks hold references to them, and locals are
  // destroyed in reverse order. Atomic, so a callback on another thread can count while the test
  // polls.
  std::atomic<int> opened{0}, started{0}, stopped{0}, quit{0};
  auto tray = start_tray({[&] { ++opened; }, [&] { ++started; }, [&] { ++stopped; }, [&] { ++quit; }});
  ASSERT_TRUE(tray);

  // The tray runs in this process, so the pid in its bus name is the test's own.
  const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  ASSERT_TRUE(eventually([&] { return desktop.registered() == std::vector<std::string>{item}; }));
  EXPECT_EQ(host.text(item, "org.kde.StatusNotifierItem", "Id"), "tekura-printer");

  // Paper out: a problem, told in the tooltip; the menu offers to stop the running agent.
  tray->show(TrayMark::problem, "Tekura Printer: Cocina sin papel", true);
  // Only the status is polled. The icon, tooltip and menu are read once after it, so they have to
  // be in place by the time the new status can be seen.
  EXPECT_TRUE(eventually([&] { return host.text(item, "org.kde.StatusNotifierItem", "Status") == "NeedsAttention"; }));
  EXPECT_EQ(host.text(item, "org.kde.StatusNotifierItem", "IconName"), "printer-error");
  EXPECT_EQ(host.text(item, "org.kde.StatusNotifierItem", "ToolTip"), "Tekura Printer: Cocina sin papel");
  EXPECT_EQ(host.menu_labels(item), (std::vector<std::string>{"Abrir panel", "Detener agente", "—", "Salir"}));
  host.click(item, 1);
  host.click(item, 2);
  // Entry 2 must have called the stop callback here, since show() was told that the agent is
  // running.
  EXPECT_TRUE(eventually([&] { return opened == 1 && stopped == 1; }));

  // Paper back, agent stopped from the panel: ready mark, and the menu offers to start it.
  tray->show(TrayMark::ready, "Tekura Printer: imprimiendo, 1 impresora lista", false);
  EXPECT_TRUE(eventually([&] { return host.text(item, "org.kde.StatusNotifierItem", "Status") == "Active"; }));
  EXPECT_EQ(host.text(item, "org.kde.StatusNotifierItem", "IconName"), "printer");
  EXPECT_EQ(host.menu_labels(item)[1], "Iniciar agente");
  // The same id as before now has to start the agent: the entry's action follows the last show(),
  // not its number.
  host.click(item, 2);
  host.click(item, 4);
  EXPECT_TRUE(eventually([&] { return started == 1 && quit == 1; }));

  tray->notify("Cocina sin papel", "Cambie el rollo; los pedidos esperan.");
  // An assertion rather than an expectation, because the next lines index the first notification.
  ASSERT_TRUE(eventually([&] { return desktop.sent().size() == 1; }));
  EXPECT_EQ(desktop.sent()[0].summary, "Cocina sin papel");
  EXPECT_EQ(desktop.sent()[0].body, "Cambie el rollo; los pedidos esperan.");
  tray.reset();
}

// No tray host on the desktop: nothing breaks, and the icon registers once one appears.
TEST(LinuxTray, ADesktopWithoutATrayBreaksNothing) {
  PrivateBus bus;
  if (!bus.up()) GTEST_SKIP() << "dbus-daemon is not available";
  WithDisplay display(":0");
  auto tray = start_tray({});
  ASSERT_TRUE(tray);
  tray->show(TrayMark::attention, "Tekura Printer: Cocina con poco papel", true);
  tray->notify("x", "y");  // nobody shows it: dropped
  // The host appears after the tray has started, on the same bus, so the registration must come
  // from the tray noticing the new name.
  DesktopStandIn desktop(bus.address());
  EXPECT_TRUE(eventually([&] { return desktop.registered().size() == 1; }));
}

TEST(LinuxTray, AStartWithoutADisplayHasNoIcon) {
  WithDisplay display(nullptr);
  // Taking DISPLAY away is not enough in a Wayland session, so the test skips there. An empty
  // value counts as not set.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) GTEST_SKIP() << "a Wayland display is set";
  EXPECT_FALSE(start_tray({}));
}

// A display without a session bus: no icon, and no bus started for it (GLib would autolaunch one on
// X11 that outlives the agent).
TEST(LinuxTray, ADisplayWithoutASessionBusHasNoIconAndStartsNone) {
  WithDisplay display(":0");
  std::optional<std::string> bus, runtime;
  if (const char* v = std::getenv("DBUS_SESSION_BUS_ADDRESS")) bus = v;
  // GLib falls back to a socket named bus in this directory when the address variable is missing.
  // Pointing it at a folder that does not exist closes that way too.
  if (const char* v = std::getenv("XDG_RUNTIME_DIR")) runtime = v;
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent-runtime-dir", 1);
  // An expectation, not an assertion, so the variables are put back even if it fails.
  EXPECT_FALSE(start_tray({}));
  if (bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->c_str(), 1);
  if (runtime) ::setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace tekura::platform
