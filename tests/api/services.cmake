# The client tests talk to the fake backend over real loopback HTTP; each test starts its own.
if(TARGET tekura_api_tests)
  target_link_libraries(tekura_api_tests PRIVATE tekura_fake_backend_location)
endif()
