// Commands answered by the self-update: the on-demand check and the window's download-and-apply.
#include "app/command_handlers.hpp"
#include "updater/download.hpp"
#include "updater/update_check.hpp"

namespace tekura {
namespace {

UpdaterOptions updater_options_for(const CommandContext& context) {
  UpdaterOptions options;
  options.storage = context.storage;
  options.client_options.connect_timeout = context.client_options.connect_timeout;
  return options;
}

}  // namespace

CommandResult check_app_update_command(CommandContext& context, const json&) {
  auto answer = check_app_update(updater_options_for(context));
  if (!answer) return std::unexpected(answer.error().message);
  return *answer;
}

CommandResult download_and_apply_update_command(CommandContext& context, const json& args) {
  // Every page shows a download once its progress is out, not only the one that asked for it; a
  // download that then fails must end there too, or those pages show it running for ever.
  bool progress_sent = false;
  auto emit = [&](const WindowEvent& event) {
    progress_sent = true;
    if (context.emit) context.emit(event);
  };
  auto done = download_and_apply_update(args.at("downloadUrl").get<std::string>(), *context.state,
                                        updater_options_for(context), emit);
  if (!done) {
    if (progress_sent && context.emit) context.emit(to_window_event(UpdateErrorEvent{done.error().message}));
    return std::unexpected(done.error().message);
  }
  return *done;
}

}  // namespace tekura
