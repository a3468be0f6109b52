# The Windows test program, cross-built with the program and run under wine by
# scripts/test-windows.sh. GoogleTest is built from Debian's sources (no mingw form is packaged).
# It holds the tests whose sources build for both systems, plus the Windows services' own tests in
# this folder; the stand-in backend and printers those need are host programs reached over loopback.
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)  # mingw's std::thread is enough; gtest's own pthread use is not needed
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(portable_tests
  common/base64_test.cpp common/constant_time_test.cpp common/text_test.cpp
  api/http_client_test.cpp
  core/events_test.cpp core/panel_view_test.cpp core/print_journal_test.cpp core/state_test.cpp core/ticket_store_test.cpp
  config/config_test.cpp
  platform/crypto_test.cpp platform/durable_file_test.cpp platform/instance_lock_test.cpp
  printing/escpos_status_test.cpp printing/loopback_scan_guard_test.cpp printing/ticket_preview_test.cpp
  runtime/delivery_lanes_test.cpp runtime/routing_test.cpp runtime/sse_decoder_test.cpp runtime/start_rule_test.cpp
  runtime/stream_policy_test.cpp runtime/ticket_plan_test.cpp
  updater/version_rules_test.cpp
  app/admin_pin_test.cpp app/command_names_test.cpp app/options_test.cpp app/page_set_test.cpp
  app/panel_routes_test.cpp app/panel_url_file_test.cpp app/startup_test.cpp app/worker_threads_test.cpp)
list(TRANSFORM portable_tests PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
file(GLOB windows_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/windows/*_test.cpp)

add_executable(tekura_windows_tests ${portable_tests} ${windows_tests})
target_include_directories(tekura_windows_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tekura_windows_tests PRIVATE tekura_app tekura_core gtest_main gmock)
# Host paths reach the program through wine's Z: drive, which maps the host's root.
tekura_add_test_pages(tekura_windows_tests "Z:")

# A stand-in for a newly downloaded program in the swap test: it leaves a mark beside itself.
add_executable(tekura_marker_program ${CMAKE_CURRENT_SOURCE_DIR}/windows/marker_program.cpp)
target_link_libraries(tekura_marker_program PRIVATE shell32)
add_dependencies(tekura_windows_tests tekura_marker_program)
target_compile_definitions(tekura_windows_tests PRIVATE TEKURA_MARKER_PROGRAM="$<TARGET_FILE:tekura_marker_program>")

# The program's own resources (icon, version, manifest) are read from the cross-built file itself.
add_dependencies(tekura_windows_tests tekura-printer)
target_compile_definitions(tekura_windows_tests PRIVATE TEKURA_PROGRAM_EXE="$<TARGET_FILE:tekura-printer>")
target_link_libraries(tekura_windows_tests PRIVATE version)
