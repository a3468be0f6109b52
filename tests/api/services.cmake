# The client tests talk to the fake backend over real loopback HTTP; each test starts its own.
if(TARGET tekura_api_tests)
  target_link_libraries(tekura_api_tests PRIVATE tekura_fake_backend_location)
endif()

# One HTTPS server on loopback whose certificate nobody trusts, for the client's refusal of it.
if(TARGET tekura_api_tests)
  set(TEKURA_TLS_SERVER_DIR ${CMAKE_BINARY_DIR}/tls-server)
  add_test(NAME api.tls_server_start COMMAND ${CMAKE_SOURCE_DIR}/scripts/tls-test-server.sh start ${TEKURA_TLS_SERVER_DIR})
  add_test(NAME api.tls_server_stop COMMAND ${CMAKE_SOURCE_DIR}/scripts/tls-test-server.sh stop ${TEKURA_TLS_SERVER_DIR})
  set_tests_properties(api.tls_server_start PROPERTIES FIXTURES_SETUP tls_server LABELS service TIMEOUT 60)
  set_tests_properties(api.tls_server_stop PROPERTIES FIXTURES_CLEANUP tls_server LABELS service TIMEOUT 60)
  gtest_discover_tests(tekura_api_tests DISCOVERY_TIMEOUT 30
    PROPERTIES LABELS unit FIXTURES_REQUIRED tls_server
               ENVIRONMENT TEKURA_UNTRUSTED_TLS_ORIGIN_FILE=${TEKURA_TLS_SERVER_DIR}/origin)
endif()
