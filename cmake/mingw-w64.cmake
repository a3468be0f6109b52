# Cross build of the Windows program with Debian's mingw-w64 (posix threads: std::thread and
# std::mutex come from winpthreads, linked statically). Use:
#   scripts/windows-headers.sh build/windows/sysroot
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TEKURA_MINGW_TRIPLE x86_64-w64-mingw32)
# The -posix variants: the -win32 ones have no std::thread, which the runtime is built on.
set(CMAKE_C_COMPILER ${TEKURA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TEKURA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TEKURA_MINGW_TRIPLE}-windres)

# The header-only libraries both builds share, as links to just their trees (never the host's whole
# /usr/include, whose glibc and Linux headers would shadow mingw's). The folder is made by
# scripts/windows-headers.sh; a toolchain file is read again for every try_compile, so the default
# comes from this file's place, not from the build folder.
if(NOT DEFINED TEKURA_WINDOWS_SYSROOT)
  get_filename_component(TEKURA_WINDOWS_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build/windows/sysroot" ABSOLUTE)
endif()
set(TEKURA_WINDOWS_SYSROOT "${TEKURA_WINDOWS_SYSROOT}" CACHE PATH "Folder whose include/ holds the shared header-only libraries")
if(NOT EXISTS "${TEKURA_WINDOWS_SYSROOT}/include/asio.hpp" OR NOT EXISTS "${TEKURA_WINDOWS_SYSROOT}/lib/libstdc++.a")
  message(FATAL_ERROR "No header folder at ${TEKURA_WINDOWS_SYSROOT}: run scripts/windows-headers.sh ${TEKURA_WINDOWS_SYSROOT}")
endif()

# find_* look in mingw's own tree and in the header folder only; programs (ninja, brotli, node) are
# the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${TEKURA_MINGW_TRIPLE} ${TEKURA_WINDOWS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 APIs; min/max macros off, so std::min and std::numeric_limits<T>::max() keep working
# in every file that sees <windows.h>. Header-only spdlog on header-only fmt, as the libraries'
# compiled forms exist only for the host.
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DNOMINMAX -DWIN32_LEAN_AND_MEAN -DUNICODE -D_UNICODE \
-DSPDLOG_HEADER_ONLY -DSPDLOG_FMT_EXTERNAL -DFMT_HEADER_ONLY -isystem ${TEKURA_WINDOWS_SYSROOT}/include")
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DNOMINMAX -DWIN32_LEAN_AND_MEAN -DUNICODE -D_UNICODE")
# One self-contained .exe: no libstdc++/libgcc/winpthread DLLs to ship beside it. The C++ library
# is the header folder's copy (its lib/), whose std::type_info::operator== is weak: g++ 12 in C++23
# mode defines that function inline too (see scripts/windows-headers.sh).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -L${TEKURA_WINDOWS_SYSROOT}/lib")
