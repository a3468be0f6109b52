# The runtime's end-to-end tests start the fake backend and virtual printers on loopback.
if(TARGET tekura_runtime_tests)
  target_link_libraries(tekura_runtime_tests PRIVATE tekura_fake_backend_location tekura_virtual_printer)
endif()
