#include "updater/program_format.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace tekura {
namespace {

uint32_t little_endian(std::string_view bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

// What the file is, in the user's words, or nothing when it is the wanted program.
std::string_view what_it_is(std::string_view head, UpdateSystem system) {
  if (head.empty()) return "el archivo está vacío";
  if (head.starts_with("#!")) return "es un script";
  if (head.starts_with("\x7f"
                       "ELF")) {
    // EI_CLASS 2 (64-bit), EI_DATA 1 (little-endian), e_machine 0x3E (x86-64).
    if (head.size() < 20 || head[4] != 2 || head[5] != 1 || little_endian(head, 18, 2) != 0x3E)
      return "es un programa de Linux para otra arquitectura";
    return system == UpdateSystem::Linux ? "" : "es un programa de Linux";
  }
  if (head.starts_with("MZ")) {
    // e_lfanew at 0x3C points at "PE\0\0" and the COFF machine (0x8664: x86-64).
    if (head.size() < 0x40) return "es un archivo MZ incompleto";
    uint32_t pe = little_endian(head, 0x3C, 4);
    if (pe > head.size() - 6 || head.substr(pe, 4) != std::string_view("PE\0\0", 4)) return "es un programa de MS-DOS";
    if (little_endian(head, pe + 4, 2) != 0x8664) return "es un programa de Windows para otra arquitectura";
    return system == UpdateSystem::Windows ? "" : "es un programa de Windows";
  }
  return "no es un programa";
}

}  // namespace

Result<void> check_program_format(std::string_view head, UpdateSystem system) {
  auto what = what_it_is(head, system);
  if (what.empty()) return {};
  return fail(fmt::format("La actualización descargada no es un programa de {} x86-64 ({}); no se ha reemplazado nada",
                          system == UpdateSystem::Windows ? "Windows" : "Linux", what));
}

}  // namespace tekura
