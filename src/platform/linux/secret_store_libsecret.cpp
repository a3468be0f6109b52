/*
 * Keeps one secret for each pair of service and account in the desktop's secret service, through
 * libsecret's synchronous calls. Each operation first makes a Deadline and passes its cancellable
 * to the call, so that a watcher thread can cancel a call still running when the timeout ends.
 * Failures go back as Result values, with the GError turned into text and freed by take_error().
 * Callers get the store from make_system_secret_store() and see only the SecretStore interface.
 */
#include <condition_variable>
#include <mutex>
#include <thread>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <libsecret/secret.h>
#pragma GCC diagnostic pop

#include "platform/secret_store.hpp"

namespace tekura::platform {
namespace {

const SecretSchema* tekura_schema() {
  // Entries are found by service and account, as the other platforms' credential stores name them.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.tekura.Printer.Credential";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // libsecret reads the attributes up to the first null name.
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Cancels the wrapped call when it outlives its deadline.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds timeout) : cancellable_(g_cancellable_new()) {
    // Started in the body, once the mutex, condition variable and flag it uses exist.
    watcher_ = std::thread([this, timeout] {
      std::unique_lock lock(mutex_);
      // wait_for returns the predicate's value, so a call that ends in time causes no cancel, even
      // when done_ was set before the wait began.
      if (!done_cv_.wait_for(lock, timeout, [this] { return done_; })) g_cancellable_cancel(cancellable_);
    });
  }
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    // The join comes before the unref because the watcher may still be about to use the
    // cancellable.
    watcher_.join();
    g_object_unref(cancellable_);
  }
  GCancellable* get() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread watcher_;
};

// Takes ownership of the error and frees it. Null is accepted, for a call that failed without
// setting one.
std::string take_error(GError* error) {
  if (!error) return "sin respuesta del almacén de credenciales";
  std::string text = error->message ? error->message : "error desconocido";
  g_error_free(error);
  return text;
}

class LibsecretStore final : public SecretStore {
 public:
  explicit LibsecretStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  Result<void> set_secret(const std::string& service, const std::string& account, const std::string& secret) override {
    Deadline deadline(timeout_);
    GError* error = nullptr;
    std::string label = service + " (" + account + ")";
    gboolean ok = secret_password_store_sync(tekura_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                             deadline.get(), &error, "service", service.c_str(), "account",
                                             account.c_str(), nullptr);
    if (!ok) return fail("no se pudo guardar la credencial", take_error(error));
    return {};
  }

  Result<std::string> get_secret(const std::string& service, const std::string& account) override {
    Deadline deadline(timeout_);
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(tekura_schema(), deadline.get(), &error, "service", service.c_str(),
                                               "account", account.c_str(), nullptr);
    // Null without an error means that the lookup worked and found nothing.
    if (!value) {
      if (error) return fail("no se pudo leer la credencial", take_error(error));
      return fail("no hay credencial guardada");
    }
    // Copied first, because libsecret's buffer has to go back through secret_password_free(),
    // which also wipes it.
    std::string secret = value;
    secret_password_free(value);
    return secret;
  }

  Result<void> delete_secret(const std::string& service, const std::string& account) override {
    Deadline deadline(timeout_);
    GError* error = nullptr;
    gboolean ok = secret_password_clear_sync(tekura_schema(), deadline.get(), &error, "service", service.c_str(),
                                             "account", account.c_str(), nullptr);
    // False without an error means that nothing matched, so the error is tested before ok.
    if (error) return fail("no se pudo borrar la credencial", take_error(error));
    if (!ok) return fail("no hay credencial guardada");
    return {};
  }

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::shared_ptr<SecretStore> make_system_secret_store(std::chrono::milliseconds timeout) {
  return std::make_shared<LibsecretStore>(timeout);
}

}  // namespace tekura::platform
