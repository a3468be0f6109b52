# The Linux package (.deb through CPack): the program in <prefix>/bin, the window module in
# <prefix>/lib/tekura-printer, the menu entry, the icon, the user service, the manual page and the
# documents Debian asks for. `make package` (scripts/package.sh) builds it from a release build; the
# tests build one from their own build folder (tests/package).
set(TEKURA_PACKAGE_MAINTAINER "Tekura <soporte@tekura.invalid>" CACHE STRING "Maintainer field of the Linux package")
set(TEKURA_PACKAGE_COMPRESSION "xz" CACHE STRING "Compression of the Linux package's data (xz, gzip, zstd, none)")

# Folders in the package are 0755 whatever the builder's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

install(TARGETS tekura-printer RUNTIME DESTINATION bin)
if(TARGET tekura-window)
  # Loaded with dlopen, never run: 0644 as Debian wants shared objects.
  install(TARGETS tekura-window LIBRARY DESTINATION ${TEKURA_WINDOW_MODULE_DIR}
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()

set(pkg_src ${CMAKE_SOURCE_DIR}/packaging/linux)
set(pkg_out ${CMAKE_BINARY_DIR}/packaging)
set(doc_dir share/doc/${TEKURA_PACKAGE_NAME})
install(FILES ${pkg_src}/tekura-printer.desktop DESTINATION share/applications)
if(EXISTS ${CMAKE_SOURCE_DIR}/ui/src/assets/logo.png)
  install(FILES ${CMAKE_SOURCE_DIR}/ui/src/assets/logo.png DESTINATION share/icons/hicolor/512x512/apps
          RENAME tekura-printer.png)
endif()
configure_file(${pkg_src}/tekura-printer.service.in ${pkg_out}/tekura-printer.service @ONLY)
install(FILES ${pkg_out}/tekura-printer.service DESTINATION lib/systemd/user)
install(FILES ${pkg_src}/copyright DESTINATION ${doc_dir})

# Debian keeps the changelog and manual pages compressed, without names or times in the gzip header,
# so the same sources give the same package.
configure_file(${pkg_src}/changelog.in ${pkg_out}/changelog @ONLY)
configure_file(${pkg_src}/tekura-printer.1.in ${pkg_out}/tekura-printer.1 @ONLY)
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(OUTPUT ${pkg_out}/changelog.gz ${pkg_out}/tekura-printer.1.gz
  COMMAND ${GZIP_PROGRAM} -9n -c ${pkg_out}/changelog > ${pkg_out}/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9n -c ${pkg_out}/tekura-printer.1 > ${pkg_out}/tekura-printer.1.gz
  DEPENDS ${pkg_out}/changelog ${pkg_out}/tekura-printer.1
  COMMENT "Compressing the package's changelog and manual page")
add_custom_target(tekura_package_docs ALL DEPENDS ${pkg_out}/changelog.gz ${pkg_out}/tekura-printer.1.gz)
install(FILES ${pkg_out}/changelog.gz DESTINATION ${doc_dir})
install(FILES ${pkg_out}/tekura-printer.1.gz DESTINATION share/man/man1)

# `cpack` packs what is built; it does not build (scripts/package.sh and the tests build first).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TEKURA_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tekura")
set(CPACK_PACKAGE_CONTACT ${TEKURA_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TEKURA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "agente de impresión para impresoras térmicas ESC/POS
Tekura Printer inicia sesión en el servidor del negocio, recibe los pedidos
al instante y los imprime en la impresora de cada puesto (caja, cocina, barra)
por TCP directo o por la cola del sistema (CUPS). Incluye un panel de control
en ventana y un servicio de usuario que funciona sin ventana.")
# Dependencies come from the shared libraries the program and its module use (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE ${TEKURA_PACKAGE_COMPRESSION})
include(CPack)
