# Build settings: every address, key and PIN the program ships with comes from here, never from a
# literal in the sources. Shipped defaults use reserved ".invalid" hosts so nothing real is contacted;
# test builds override them with loopback values (see scripts/test.sh).
set(TEKURA_APP_IDENTIFIER "com.tekura.printer" CACHE STRING "Reverse-domain application identifier")
set(TEKURA_DEFAULT_BACKEND_URL "https://backend.tekura.invalid/api" CACHE STRING "Default backend endpoint")
set(TEKURA_DEFAULT_SUPABASE_URL "https://database.tekura.invalid" CACHE STRING "Default hosted-database address")
set(TEKURA_RETIRED_PROJECT_REF "retiredprojectref000" CACHE STRING "Reference of the retired hosted project (20 characters)")
set(TEKURA_BUILTIN_SUPABASE_KEY "sb_publishable_placeholderKeyForBuilds00000000" CACHE STRING
  "Built-in hosted-database key, publishable-key form (46 characters)")
set(TEKURA_PUBLIC_DOWNLOAD_URL "https://downloads.tekura.invalid" CACHE STRING "Public download address")
set(TEKURA_UPDATE_STORAGE_URL "https://storage.tekura.invalid" CACHE STRING "Update storage address")
set(TEKURA_ADMIN_PIN "" CACHE STRING "Administrator PIN that unlocks the network settings")
set(TEKURA_SCAN_FIXED_PREFIXES "192.168.40,192.168.1,192.168.0" CACHE STRING "Subnet prefixes the printer scan always tries, after the own one")
set(TEKURA_ROUTE_PROBE_ADDRESS "192.0.2.1" CACHE STRING "Off-network IPv4 address a UDP socket is connected to (nothing is sent) to learn the own address")
set(TEKURA_LOOPBACK_MANIFEST_URLS "http://127.0.0.1:3001/api/v1/update/latest.json,http://localhost:3001/api/v1/update/latest.json,http://127.0.0.1:3000/api/v1/update/latest.json" CACHE STRING "Development manifest addresses, comma-separated (kept only with TEKURA_KEEP_LOOPBACK_UPDATE_URLS)")
set(TEKURA_LOOPBACK_DOWNLOAD_ORIGINS "http://127.0.0.1:3001,http://localhost:3001" CACHE STRING "Development download origins, comma-separated (kept only with TEKURA_KEEP_LOOPBACK_UPDATE_URLS)")
option(TEKURA_KEEP_LOOPBACK_UPDATE_URLS "Keep the plain-HTTP loopback update addresses (test and development builds)" OFF)
# Update manifests are used only when one of these keys signed them (README, "Publishing a version (signed updates)").
set(TEKURA_UPDATE_PUBLIC_KEYS "" CACHE STRING
  "Keys that sign update manifests: each the base64 of its DER form (openssl ec -pubout -outform DER | base64 -w0), comma-separated; several while a key is rotated")
# Test and development builds (the ones that keep the loopback addresses) trust a throw-away key made
# in the build folder and read local manifests and update files; a release build does neither.
option(TEKURA_TEST_UPDATE_KEYS "Make a throw-away signing key pair at build time and trust it (test builds)" ${TEKURA_KEEP_LOOPBACK_UPDATE_URLS})
option(TEKURA_LOCAL_UPDATE_FILES "Read update manifests and update files from the working folder and the program's parent folders (test builds)" ${TEKURA_KEEP_LOOPBACK_UPDATE_URLS})
set(TEKURA_TEST_UPDATE_KEY_DIR "${CMAKE_BINARY_DIR}/update-keys" CACHE PATH
  "Where the throw-away key pairs live (a cross build shares its host build's, so both trust one key)")

string(LENGTH "${TEKURA_RETIRED_PROJECT_REF}" _ref_len)
if(NOT _ref_len EQUAL 20)
  message(FATAL_ERROR "TEKURA_RETIRED_PROJECT_REF must be 20 characters, got ${_ref_len}")
endif()
string(LENGTH "${TEKURA_BUILTIN_SUPABASE_KEY}" _key_len)
if(NOT _key_len EQUAL 46)
  message(FATAL_ERROR "TEKURA_BUILTIN_SUPABASE_KEY must be 46 characters, got ${_key_len}")
endif()
if(TEKURA_KEEP_LOOPBACK_UPDATE_URLS)
  set(TEKURA_KEEP_LOOPBACK_UPDATE_URLS_VALUE true)
else()
  set(TEKURA_KEEP_LOOPBACK_UPDATE_URLS_VALUE false)
endif()
if(TEKURA_LOCAL_UPDATE_FILES)
  set(TEKURA_LOCAL_UPDATE_FILES_VALUE true)
else()
  set(TEKURA_LOCAL_UPDATE_FILES_VALUE false)
endif()

# The throw-away keys: "release" and "rotated" are trusted (a rotation in progress), "stranger" is
# not. Made once per key folder with the openssl command line, never shipped.
set(TEKURA_TRUSTED_UPDATE_KEYS "${TEKURA_UPDATE_PUBLIC_KEYS}")
if(TEKURA_TEST_UPDATE_KEYS)
  find_program(TEKURA_OPENSSL openssl REQUIRED)
  file(MAKE_DIRECTORY "${TEKURA_TEST_UPDATE_KEY_DIR}")
  foreach(name release rotated stranger)
    set(key "${TEKURA_TEST_UPDATE_KEY_DIR}/${name}.key")
    if(NOT EXISTS "${key}")
      execute_process(COMMAND ${TEKURA_OPENSSL} ecparam -name prime256v1 -genkey -noout -out "${key}.part"
                      RESULT_VARIABLE made OUTPUT_QUIET ERROR_QUIET)
      if(NOT made EQUAL 0)
        message(FATAL_ERROR "openssl could not make the test update key ${key}")
      endif()
      file(RENAME "${key}.part" "${key}")
    endif()
    execute_process(COMMAND ${TEKURA_OPENSSL} ec -in "${key}" -pubout -outform DER -out "${TEKURA_TEST_UPDATE_KEY_DIR}/${name}.der"
                    RESULT_VARIABLE made OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND ${TEKURA_OPENSSL} base64 -A -in "${TEKURA_TEST_UPDATE_KEY_DIR}/${name}.der"
                    OUTPUT_VARIABLE public RESULT_VARIABLE encoded ERROR_QUIET)
    if(NOT made EQUAL 0 OR NOT encoded EQUAL 0)
      message(FATAL_ERROR "openssl could not read the test update key ${key}")
    endif()
    string(STRIP "${public}" public)
    if(NOT name STREQUAL "stranger")
      list(APPEND TEKURA_TRUSTED_UPDATE_KEYS "${public}")
    endif()
  endforeach()
endif()
list(JOIN TEKURA_TRUSTED_UPDATE_KEYS "," TEKURA_TRUSTED_UPDATE_KEYS)
if(TEKURA_TRUSTED_UPDATE_KEYS STREQUAL "")
  message(WARNING "No TEKURA_UPDATE_PUBLIC_KEYS: this build accepts no update manifest at all")
endif()

# The Linux package (cmake/package.cmake) installs under CMAKE_INSTALL_PREFIX; the program knows an
# installed copy by its executable in <prefix>/bin. The Windows installer follows other rules
# (updater/manifest.hpp), so there the prefix stays empty.
set(TEKURA_PACKAGE_NAME "tekura-printer")
if(WIN32)
  set(TEKURA_PACKAGE_PREFIX "")
else()
  set(TEKURA_PACKAGE_PREFIX "${CMAKE_INSTALL_PREFIX}")
endif()
set(TEKURA_WINDOW_MODULE_DIR "lib/${TEKURA_PACKAGE_NAME}")
set(TEKURA_PACKAGE_UPDATE_COMMAND "sudo apt-get install --only-upgrade ${TEKURA_PACKAGE_NAME}")

set(TEKURA_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.hpp.in ${TEKURA_GENERATED_DIR}/build_settings.hpp @ONLY)
