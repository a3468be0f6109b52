# The updater tests fetch manifests and downloads from the fake backend over loopback HTTP.
if(TARGET tekura_updater_tests)
  target_link_libraries(tekura_updater_tests PRIVATE tekura_fake_backend_location)
  # Manifests are signed as a release is: by the release script, with the build's throw-away keys.
  target_compile_definitions(tekura_updater_tests PRIVATE TEKURA_SIGN_SCRIPT="${CMAKE_SOURCE_DIR}/scripts/sign-manifest.sh"
                             TEKURA_TEST_UPDATE_KEY_DIR="${TEKURA_TEST_UPDATE_KEY_DIR}")
  # A program the real swap can start: it reports ready, or never does when told so (a file
  # "<itself>.hang" beside it).
  add_executable(tekura_update_stand_in ${CMAKE_CURRENT_SOURCE_DIR}/updater/stand_in_program.cpp)
  add_dependencies(tekura_updater_tests tekura_update_stand_in)
  target_compile_definitions(tekura_updater_tests PRIVATE TEKURA_STAND_IN_PROGRAM="$<TARGET_FILE:tekura_update_stand_in>")
endif()
