# Printing tests run against a private cupsd (own config, spool and socket; the system one is left
# alone) and virtual printers on loopback. Every scan in them is limited to loopback prefixes.
if(TARGET tekura_printing_tests)
  target_link_libraries(tekura_printing_tests PRIVATE tekura_virtual_printer)
  set(TEKURA_PRINTING_CUPS_DIR ${CMAKE_BINARY_DIR}/printing-cupsd)
  add_test(NAME printing.cupsd_start
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/cups-test-service.sh start ${TEKURA_PRINTING_CUPS_DIR})
  add_test(NAME printing.cupsd_stop
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/cups-test-service.sh stop ${TEKURA_PRINTING_CUPS_DIR})
  set_tests_properties(printing.cupsd_start PROPERTIES FIXTURES_SETUP printing_cupsd LABELS service TIMEOUT 60)
  set_tests_properties(printing.cupsd_stop PROPERTIES FIXTURES_CLEANUP printing_cupsd LABELS service TIMEOUT 60)
  gtest_discover_tests(tekura_printing_tests DISCOVERY_TIMEOUT 30 TEST_PREFIX printing.
    PROPERTIES LABELS service FIXTURES_REQUIRED printing_cupsd TIMEOUT 120
               ENVIRONMENT CUPS_SERVER=${TEKURA_PRINTING_CUPS_DIR}/cups.sock)
endif()
