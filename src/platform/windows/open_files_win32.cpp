#include <cstdio>

#include "platform/open_files.hpp"

namespace tekura::platform {

Result<OpenFileLimit> raise_open_file_limit() {
  // Sockets and handles have no per-process cap here; the C runtime's streams (fopen, and the file
  // streams built on them) do. The newer runtime takes up to 8192, the older msvcrt 2048.
  int before = ::_getmaxstdio();
  OpenFileLimit out{static_cast<uint64_t>(before), static_cast<uint64_t>(before)};
  for (int wanted : {8192, 2048}) {
    if (before >= wanted) return out;
    if (::_setmaxstdio(wanted) == wanted) {
      out.now = static_cast<uint64_t>(wanted);
      return out;
    }
  }
  return fail("no se pudo subir el límite de archivos abiertos del entorno de C");
}

}  // namespace tekura::platform
