# The libraries of the Windows build, under the target names the Linux build gets from its
# find_package calls, so the targets below the top level need no Windows branch of their own. The
# header-only ones come from the header folder of cmake/mingw-w64.cmake (their header-only switches
# are set there for every file); the services are the system's own import libraries from mingw.
# Included by the top-level CMakeLists.txt in place of its find_package block when WIN32.
foreach(header_only nlohmann_json::nlohmann_json fmt::fmt spdlog::spdlog Boost::headers)
  add_library(${header_only} INTERFACE IMPORTED)
endforeach()
# Found in the header folder through CMAKE_FIND_ROOT_PATH, never in the host's /usr/include.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)

# Winsock, DPAPI, Credential Manager and the registry, the spooler, the HTTP client, hashing and
# random bytes, the shell (default browser), windows (the stop window) and the TCP table (who listens).
set(TEKURA_WINDOWS_SYSTEM_LIBS ws2_32 mswsock crypt32 advapi32 winspool winhttp bcrypt shell32 user32 gdi32 iphlpapi)
