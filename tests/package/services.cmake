# The package as users get it: packed with CPack from this build folder (a fixture shared by the
# package tests), then checked statically and run unpacked against the fake backend.
if(TARGET tekura_package_tests AND TARGET tekura-printer)
  target_link_libraries(tekura_package_tests PRIVATE tekura_fake_backend_location tekura_virtual_printer)
  add_dependencies(tekura_package_tests tekura-printer tekura_package_docs)
  if(TARGET tekura-window)
    add_dependencies(tekura_package_tests tekura-window)
  endif()
  set(test_deb_dir ${CMAKE_BINARY_DIR}/test-package)
  add_test(NAME package.build COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package/build_test_package.sh ${CMAKE_BINARY_DIR} ${test_deb_dir})
  set_tests_properties(package.build PROPERTIES FIXTURES_SETUP tekura_deb LABELS "unit" TIMEOUT 300)
  add_test(NAME package.contents COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package/check_package.sh ${test_deb_dir})
  set_tests_properties(package.contents PROPERTIES FIXTURES_REQUIRED tekura_deb LABELS "unit" TIMEOUT 120)
  add_test(NAME package.installed_copy COMMAND tekura_package_tests)
  set_tests_properties(package.installed_copy PROPERTIES FIXTURES_REQUIRED tekura_deb LABELS "service" TIMEOUT 300
                       ENVIRONMENT "TEKURA_DEB_DIR=${test_deb_dir}")
  # The user service's PrivateUsers=yes, played with a user namespace (no user manager here).
  add_test(NAME package.service_sandbox
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package/service_sandbox_test.sh $<TARGET_FILE:tekura-printer> ${CMAKE_SOURCE_DIR}
            ${CMAKE_BINARY_DIR}/sandbox-cupsd)
  set_tests_properties(package.service_sandbox PROPERTIES LABELS "service" TIMEOUT 120 SKIP_RETURN_CODE 77)
endif()
