# The updater tests fetch manifests and downloads from the fake backend over loopback HTTP.
if(TARGET tekura_updater_tests)
  target_link_libraries(tekura_updater_tests PRIVATE tekura_fake_backend_location)
endif()
