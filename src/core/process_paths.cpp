#include "core/process_paths.hpp"

#include "platform/system.hpp"

namespace tekura {

Paths paths_for_process() {
  Paths p;
  p.executable = platform::executable_path();
  if (p.executable) p.executable_dir = p.executable->parent_path();
  p.temp_dir = platform::temp_folder();
  p.user_data_dir = platform::user_data_folder().value_or(p.executable_dir);
  return p;
}

}  // namespace tekura
