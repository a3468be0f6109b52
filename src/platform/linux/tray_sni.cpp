// The icon as a freedesktop StatusNotifierItem over GDBus, with its menu as com.canonical.dbusmenu,
// and notifications through org.freedesktop.Notifications. Everything D-Bus runs on the tray's own
// thread and main context; show() and notify() hand their work to it.
#include "platform/tray.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include <spdlog/spdlog.h>

#include "platform/system.hpp"

namespace tekura::platform {
namespace {

// The path where hosts look for an item that registers with a bus name alone, as
// watcher_appeared() does.
constexpr const char* kItemPath = "/StatusNotifierItem";
// Hosts learn this path from the item's Menu property.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// GDBus dispatches by this XML, so a member absent from it never reaches method_call() or
// get_property(). The signatures have to match the variants built further down: ToolTip, for one,
// is (sa(iiay)ss) in both places, and a change on one side needs the same change on the other.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/><arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow"><arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/></method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/><arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
  </interface>
</node>)xml";

// The menu's entries by id; 0 is its root.
enum MenuId : int { kOpen = 1, kStartStop = 2, kSeparator = 3, kQuit = 4 };

// The state the desktop was last told. show() compares against it to choose its signals, and
// property and menu requests are answered from it. The initial values are what a host reads before
// the first show().
struct Shown {
  TrayMark mark = TrayMark::stopped;
  std::string tooltip = "Tekura Printer";
  bool running = false;
};

// These are names from the desktop's icon theme, so no image data is needed. ready and stopped
// share one icon, and the last return covers a value outside the enum.
const char* icon_name(TrayMark mark) {
  switch (mark) {
    case TrayMark::ready: return "printer";
    case TrayMark::attention: return "printer-warning";
    case TrayMark::problem: return "printer-error";
    case TrayMark::stopped: return "printer";
  }
  return "printer";
}

// In the StatusNotifierItem protocol, NeedsAttention asks the host to show AttentionIconName in
// place of IconName.
const char* status_of(TrayMark mark) {
  return mark == TrayMark::attention || mark == TrayMark::problem ? "NeedsAttention" : "Active";
}

class SniTray final : public Tray {
 public:
  // Takes over the caller's reference to bus, which the destructor releases. The thread starts
  // last because it uses context_ and loop_ at once.
  SniTray(GDBusConnection* bus, TrayActions actions) : bus_(bus), actions_(std::move(actions)) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      set_thread_name("tekura-tray-bus");
      // GLib delivers replies, method calls and name events on the context that is the thread's
      // default when the call or registration is made. Pushing it before export_objects() is what
      // brings them all to this loop.
      g_main_context_push_thread_default(context_);
      export_objects();
      g_main_loop_run(loop_);
      // Taken down on the same thread once the loop has ended, so no handler can be running
      // meanwhile.
      unexport_objects();
      g_main_context_pop_thread_default(context_);
    });
  }

  ~SniTray() override {
    // Queued like any work, so it is seen even when the loop has not started yet.
    run_on_loop([this] { g_main_loop_quit(loop_); });
    // The loop, context and connection are released only after the join, since the thread uses
    // them until it ends.
    if (thread_.joinable()) thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    g_object_unref(bus_);
  }

  void show(TrayMark mark, const std::string& tooltip, bool running) override {
    // The arguments are copied into the work because the caller may have moved on by the time it
    // runs. An unchanged state sends nothing; going from ready to problem with the same tooltip
    // and running flag sends just NewIcon and NewStatus.
    run_on_loop([this, mark, tooltip, running] {
      bool icon = mark != shown_.mark;
      bool tip = tooltip != shown_.tooltip;
      bool menu = running != shown_.running;
      // Hosts answer the signals by reading the properties again, and get_property() serves those
      // from shown_.
      shown_ = Shown{mark, tooltip, running};
      if (icon) {
        emit(kItemPath, kItemInterface, "NewIcon", nullptr);
        emit(kItemPath, kItemInterface, "NewStatus", g_variant_new("(s)", status_of(mark)));
      }
      if (tip) emit(kItemPath, kItemInterface, "NewToolTip", nullptr);
      // Parent 0 is the root, so hosts fetch the whole menu again. The revision starts at 1, so
      // the first change of running announces 2.
      if (menu) emit(kMenuPath, kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", ++revision_, 0));
    });
  }

  void notify(const std::string& title, const std::string& body) override {
    run_on_loop([this, title, body] {
      // Both stay empty, but the Notify signature needs them with their types. g_variant_new()
      // consumes the builders, so they are not cleared here.
      GVariantBuilder actions, hints;
      g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
      g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
      g_dbus_connection_call(bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                             "org.freedesktop.Notifications", "Notify",
                             g_variant_new("(susssasa{sv}i)", "Tekura Printer", 0u, "printer", title.c_str(), body.c_str(),
                                           &actions, &hints, -1),
                             G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &SniTray::notified, nullptr);
    });
  }

 private:
  // Always queued on the tray's context (never run on the caller's thread, as an invoke may be).
  template <typename F>
  void run_on_loop(F work) {
    // The source owns a heap copy of the work. The destroy function deletes it whether the work
    // ran or the context went away first, and G_SOURCE_REMOVE makes it run once only.
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<F*>(data))();
          return G_SOURCE_REMOVE;
        },
        new F(std::move(work)), [](gpointer data) { delete static_cast<F*>(data); });
    g_source_attach(source, context_);
    // The context holds its own reference to an attached source, so this one can go.
    g_source_unref(source);
  }

  // Finishes the asynchronous calls of both notify() and watcher_appeared(), which releases their
  // result. No tray pointer is passed in, so it depends on no tray state.
  static void notified(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error)) {
      g_variant_unref(reply);
    } else {
      // A desktop without a notification service: the panel and the icon still tell.
      spdlog::debug("Notificación no mostrada: {}", error ? error->message : "");
      g_clear_error(&error);
    }
  }

  // The null destination broadcasts the signal. GDBus takes over floating args, and null stands
  // for a signal without arguments.
  void emit(const char* path, const char* interface, const char* signal, GVariant* args) {
    g_dbus_connection_emit_signal(bus_, nullptr, path, interface, signal, args, nullptr);
  }

  // The order matters: the objects are in place before the name is requested, and the watcher is
  // told last, so a host that learns of the item finds something to read. If the XML cannot be
  // parsed, the ids stay 0, the loop runs without an icon and unexport_objects() skips what was
  // not made.
  void export_objects() {
    GError* error = nullptr;
    node_ = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (!node_) {
      spdlog::warn("Icono de la bandeja no disponible: {}", error->message);
      g_clear_error(&error);
      return;
    }
    // The null is the property setter, which is not needed because the XML declares its properties
    // read-only.
    static const GDBusInterfaceVTable vtable{&SniTray::method_call, &SniTray::get_property, nullptr, {}};
    // GDBus keeps this as a bare pointer. It stays valid because unexport_objects() unregisters
    // both objects before the tray is gone.
    item_id_ = g_dbus_connection_register_object(bus_, kItemPath, g_dbus_node_info_lookup_interface(node_, kItemInterface),
                                                 &vtable, this, nullptr, nullptr);
    menu_id_ = g_dbus_connection_register_object(bus_, kMenuPath, g_dbus_node_info_lookup_interface(node_, kMenuInterface),
                                                 &vtable, this, nullptr, nullptr);
    // The name the watcher learns: one per process, so two agents on one desktop never clash.
    name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    owner_id_ = g_bus_own_name_on_connection(bus_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                             nullptr);
    // Registered whenever a tray host is there, now or later; a desktop without one shows nothing.
    watch_id_ = g_bus_watch_name_on_connection(bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, &SniTray::watcher_appeared,
                                               nullptr, this, nullptr);
  }

  void unexport_objects() {
    // The watch goes first, so that no new registration starts while the rest is taken down.
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (owner_id_) g_bus_unown_name(owner_id_);
    if (item_id_) g_dbus_connection_unregister_object(bus_, item_id_);
    if (menu_id_) g_dbus_connection_unregister_object(bus_, menu_id_);
    if (node_) g_dbus_node_info_unref(node_);
    // Messages still queued are written out before the destructor drops the connection.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

  // Runs each time a watcher takes its name, so the icon comes back after the desktop's panel
  // restarts. The call goes to owner, the unique bus name of the watcher that has just appeared.
  static void watcher_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer self_ptr) {
    auto* self = static_cast<SniTray*>(self_ptr);
    g_dbus_connection_call(bus, owner, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", self->name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                           &SniTray::notified, nullptr);
  }

  // Null tells get_property() that the name is unknown. The values are returned floating, and
  // GDBus takes them over.
  GVariant* item_property(const gchar* name) const {
    std::string_view p = name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string("tekura-printer");
    if (p == "Title") return g_variant_new_string("Tekura Printer");
    if (p == "Status") return g_variant_new_string(status_of(shown_.mark));
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconName") return g_variant_new_string(icon_name(shown_.mark));
    // The same as IconName, so a host shows the right picture whichever of the two it picks.
    if (p == "AttentionIconName") return g_variant_new_string(icon_name(shown_.mark));
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    if (p == "ToolTip") {
      // Left empty because the icon is given by name, though the signature still needs a typed
      // list.
      GVariantBuilder pixmaps;
      g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
      return g_variant_new("(sa(iiay)ss)", icon_name(shown_.mark), &pixmaps, "Tekura Printer", shown_.tooltip.c_str());
    }
    return nullptr;
  }

  // Static, because none of these values depends on the tray's state.
  static GVariant* menu_property(const gchar* name) {
    std::string_view p = name;
    if (p == "Version") return g_variant_new_uint32(3);
    if (p == "TextDirection") return g_variant_new_string("ltr");
    if (p == "Status") return g_variant_new_string("normal");
    if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }

  // One getter serves both objects, so the interface name picks the table. GDBus needs an error to
  // be set whenever null is returned.
  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name,
                                GError** error, gpointer self_ptr) {
    auto* self = static_cast<SniTray*>(self_ptr);
    GVariant* value = std::string_view(interface) == kItemInterface ? self->item_property(name) : menu_property(name);
    if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "Propiedad desconocida: %s", name);
    return value;
  }

  // One entry's properties: a label, or the separator.
  GVariant* entry_properties(int id) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (id == kSeparator) {
      g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
    } else if (id != 0) {
      // The start or stop label follows the running flag last shown, which is why show() announces
      // a new layout when that flag changes.
      const char* label = id == kOpen ? "Abrir panel" : id == kQuit ? "Salir" : shown_.running ? "Detener agente" : "Iniciar agente";
      g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(label));
    } else {
      // Tells the host that the root has entries below it.
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    }
    return g_variant_builder_end(&props);
  }

  // Each node is an id, its properties and its children. The entries are leaves with an empty
  // child list, and each is wrapped in a variant because the protocol declares children as av. In
  // the format, @ takes a finished value, while the plain av takes a builder and consumes it.
  GVariant* layout() const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    for (int id : {kOpen, kStartStop, kSeparator, kQuit}) {
      GVariantBuilder none;
      g_variant_builder_init(&none, G_VARIANT_TYPE("av"));
      g_variant_builder_add(&children, "v", g_variant_new("(i@a{sv}av)", id, entry_properties(id), &none));
    }
    return g_variant_new("(i@a{sv}av)", 0, entry_properties(0), &children);
  }

  // The action runs on the tray's thread, so D-Bus requests wait until it returns. It must not
  // destroy the tray from here, since the destructor would then join its own thread. An id without
  // an action, such as the separator's, does nothing.
  void clicked(int id) {
    if (id == kOpen) run_tray_entry(actions_, TrayEntry::open_panel, shown_.running);
    if (id == kStartStop) run_tray_entry(actions_, TrayEntry::start_or_stop, shown_.running);
    if (id == kQuit) run_tray_entry(actions_, TrayEntry::quit, shown_.running);
  }

  // Each path has to answer the invocation exactly once, because answering also gives up its
  // ownership. A null result stands for an empty reply.
  static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<SniTray*>(self_ptr);
    std::string_view m = method;
    if (m == "Activate" || m == "SecondaryActivate") {
      if (m == "Activate" && self->actions_.open_panel) self->actions_.open_panel();
      return g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    // The host draws the menu itself from the Menu property, so an answer is all that is needed.
    if (m == "ContextMenu" || m == "Scroll") return g_dbus_method_invocation_return_value(invocation, nullptr);
    // The revision goes out with the layout, so that a host can match it with the one in
    // LayoutUpdated.
    if (m == "GetLayout") return g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", self->revision_, self->layout()));
    if (m == "GetGroupProperties") {
      GVariantIter* ids = nullptr;
      g_variant_get(params, "(aias)", &ids, nullptr);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      gint32 id = 0;
      while (g_variant_iter_loop(ids, "i", &id)) g_variant_builder_add(&out, "(i@a{sv})", id, self->entry_properties(id));
      g_variant_iter_free(ids);
      return g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
    }
    if (m == "GetProperty") return g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", g_variant_new_string("")));
    if (m == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      // "&s" borrows the text from params, so event must not be freed and is valid only as long as
      // params is. The nulls skip the data and the timestamp.
      g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
      if (std::string_view(event) == "clicked") self->clicked(id);
      return g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    if (m == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(params, "(a(isvu))", &events);
      gint32 id = 0;
      const gchar* event = nullptr;
      while (g_variant_iter_loop(events, "(i&svu)", &id, &event, nullptr, nullptr))
        if (std::string_view(event) == "clicked") self->clicked(id);
      g_variant_iter_free(events);
      return g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", empty_ints()));
    }
    // FALSE because show() already announces changes through LayoutUpdated, so there is nothing to
    // fetch just before the menu opens.
    if (m == "AboutToShow") return g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    if (m == "AboutToShowGroup")
      return g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", empty_ints(), empty_ints()));
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "Método desconocido: %s", method);
  }

  // The element type is named because an empty array has no element to take it from.
  static GVariant* empty_ints() { return g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0); }

  GDBusConnection* bus_;
  TrayActions actions_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  // Only touched on the tray's thread.
  Shown shown_;
  uint32_t revision_ = 1;
  GDBusNodeInfo* node_ = nullptr;
  guint item_id_ = 0, menu_id_ = 0, owner_id_ = 0, watch_id_ = 0;
  // Kept as a member because watcher_appeared() sends it again for each new watcher.
  std::string name_;
};

}  // namespace

// Null means that there will be no icon, for want of a display or a usable session bus. The checks
// on the environment come first, so a session without a desktop never tries to connect.
std::unique_ptr<Tray> start_tray(TrayActions actions) {
  // A desktop session: a display to show the icon on, and the session bus that carries it.
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland)) return nullptr;
  // Only a bus the session already has: asked for one, GLib would start (autolaunch) a daemon of
  // its own on X11, which would outlive the agent.
  const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // When the environment names no bus, a socket called bus in XDG_RUNTIME_DIR will do, which is
  // where systemd puts the user's bus. F_OK only checks that it exists; connecting comes later.
  if ((!named || !*named) && (!runtime || !*runtime || ::access((std::string(runtime) + "/bus").c_str(), F_OK) != 0)) {
    spdlog::info("Sin icono en la bandeja: la sesión no tiene bus de D-Bus");
    return nullptr;
  }
  GError* error = nullptr;
  // A connection of its own: its signals and replies are dispatched on the tray's thread only.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) {
    spdlog::info("Sin icono en la bandeja: {}", error ? error->message : "no hay bus de sesión");
    g_clear_error(&error);
    return nullptr;
  }
  // The message bus flag makes GDBus introduce itself to the bus and get a unique name, which
  // owning and watching names rely on. Unlike the shared connection from g_bus_get(), this one
  // does not by default end the process when the bus closes.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  // Freed before the result is tested, so success and failure both release it.
  g_free(address);
  if (!bus) {
    spdlog::info("Sin icono en la bandeja: {}", error ? error->message : "");
    g_clear_error(&error);
    return nullptr;
  }
  return std::make_unique<SniTray>(bus, std::move(actions));
}

}  // namespace tekura::platform
