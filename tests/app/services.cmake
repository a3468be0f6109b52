# The journal's kill test runs the real program against the fake backend and a virtual printer.
if(TARGET tekura_app_tests)
  target_link_libraries(tekura_app_tests PRIVATE tekura_fake_backend_location tekura_virtual_printer)
endif()
