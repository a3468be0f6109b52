// The name of the event through which a running copy of the program is asked to stop cleanly.
#pragma once

#include <string>

namespace tekura::platform::win {

// In the session's own namespace: only processes of this logon session see it.
inline std::wstring stop_event_name(unsigned long process_id) {
  return L"Local\\TekuraPrinterStop-" + std::to_wstring(process_id);
}

}  // namespace tekura::platform::win
