# The journal's kill test runs the real program against the fake backend and a virtual printer.
if(TARGET tekura_app_tests)
  target_link_libraries(tekura_app_tests PRIVATE tekura_fake_backend_location tekura_virtual_printer)
  # The update tests sign manifests with the release script and the build's throw-away keys, and use
  # the updater tests' stand-in for a new program that never gets ready.
  target_compile_definitions(tekura_app_tests PRIVATE TEKURA_SIGN_SCRIPT="${CMAKE_SOURCE_DIR}/scripts/sign-manifest.sh"
                             TEKURA_TEST_UPDATE_KEY_DIR="${TEKURA_TEST_UPDATE_KEY_DIR}"
                             TEKURA_STAND_IN_PROGRAM="$<TARGET_FILE:tekura_update_stand_in>")
  add_dependencies(tekura_app_tests tekura_update_stand_in)
endif()
