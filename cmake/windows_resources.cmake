# The Windows program's icon, version resource and application manifest (packaging/windows/),
# compiled with the cross build's windres into the program. The icon is made at build time from the
# panel's logo, so the program, the installer and the panel show one picture.
find_program(TEKURA_IMAGEMAGICK NAMES magick convert
  DOC "ImageMagick's command line, which writes the program's multi-size .ico (scripts/install-deps.sh windows)")
if(NOT TEKURA_IMAGEMAGICK)
  message(FATAL_ERROR "ImageMagick (convert) is needed to make the Windows program's icon: scripts/install-deps.sh windows")
endif()

set(TEKURA_LOGO_PNG ${CMAKE_SOURCE_DIR}/ui/src/assets/logo.png)
set(TEKURA_RESOURCE_DIR ${CMAKE_BINARY_DIR}/windows-resources)
# scripts/windows.sh gives the installer this same file (MUI_ICON).
set(TEKURA_WINDOWS_ICON ${TEKURA_RESOURCE_DIR}/Tekura_Printer.ico)

# tekura_windows_resources(<target>): the program's resources, linked into <target>.
function(tekura_windows_resources target)
  # The sizes Windows picks from: 16 and 24 (lists, small taskbar), 32 and 48 (desktop, Explorer),
  # 64, and 256 (large views; stored as PNG inside the .ico).
  add_custom_command(OUTPUT ${TEKURA_WINDOWS_ICON}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TEKURA_RESOURCE_DIR}
    COMMAND ${TEKURA_IMAGEMAGICK} ${TEKURA_LOGO_PNG} -background none
            -define icon:auto-resize=256,64,48,32,24,16 ${TEKURA_WINDOWS_ICON}
    DEPENDS ${TEKURA_LOGO_PNG}
    COMMENT "Making the Windows program's icon")
  add_custom_target(${target}-icon DEPENDS ${TEKURA_WINDOWS_ICON})

  set(TEKURA_RC_ICON ${TEKURA_WINDOWS_ICON})
  set(TEKURA_RC_MANIFEST ${CMAKE_SOURCE_DIR}/packaging/windows/Tekura_Printer.manifest)
  set(rc ${TEKURA_RESOURCE_DIR}/Tekura_Printer.rc)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/program.rc.in ${rc} @ONLY)
  # windres reads the icon and the manifest itself; the build learns of them only from here.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${TEKURA_RC_ICON};${TEKURA_RC_MANIFEST}")
  target_sources(${target} PRIVATE ${rc})
  add_dependencies(${target} ${target}-icon)
endfunction()
