# What `cmake --install` puts where, and the Debian package CPack makes.
include(GNUInstallDirs)

if(TARGET korvel)
  install(TARGETS korvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/korvel.1
    COMMAND ${CMAKE_COMMAND} -DKORVEL=$<TARGET_FILE:korvel> -DOUT=${CMAKE_BINARY_DIR}/korvel.1
            -DVERSION=${PROJECT_VERSION} -P ${CMAKE_SOURCE_DIR}/cmake/manpage.cmake
    DEPENDS korvel ${CMAKE_SOURCE_DIR}/cmake/manpage.cmake
    COMMENT "Writing the man page from korvel --help")
  add_custom_target(korvel_manpage ALL DEPENDS ${CMAKE_BINARY_DIR}/korvel.1)
  install(FILES ${CMAKE_BINARY_DIR}/korvel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

if(TARGET korvel-gui)
  install(TARGETS korvel-gui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The desktop entry's MIME types come from the readable formats of the registry.
  add_executable(korvel-desktop-entry ${CMAKE_SOURCE_DIR}/tools/desktop/main.cpp)
  target_link_libraries(korvel-desktop-entry PRIVATE lumivex)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/korvel.desktop
    COMMAND korvel-desktop-entry ${CMAKE_BINARY_DIR}/korvel.desktop
    DEPENDS korvel-desktop-entry
    COMMENT "Writing the desktop entry")
  add_custom_target(korvel_desktop_file ALL DEPENDS ${CMAKE_BINARY_DIR}/korvel.desktop)
  install(FILES ${CMAKE_BINARY_DIR}/korvel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/data/icons/korvel.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  foreach(size 16 32 48 64 128 256)
    install(FILES ${CMAKE_SOURCE_DIR}/data/icons/hicolor/${size}x${size}/korvel.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  # The settings a new user starts with, and the manual Help opens (the
  # build tree holds the same files under build/share, see CMakeLists.txt).
  install(FILES ${CMAKE_SOURCE_DIR}/data/korvel/korvel-gui.ini DESTINATION ${CMAKE_INSTALL_DATADIR}/korvel)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/korvel)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/screenshots DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/korvel/docs)
endif()

# The installed layout, checked in a scratch prefix.
add_test(NAME install_layout
  COMMAND sh ${CMAKE_SOURCE_DIR}/tests/install/install_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(install_layout PROPERTIES TIMEOUT 120)

# cpack -G DEB: the package depends on the Debian packages of the libraries we link.
set(CPACK_PACKAGE_NAME korvel)
set(CPACK_PACKAGE_VENDOR "Korvel")
set(CPACK_PACKAGE_CONTACT "Korvel maintainers <maintainers@korvel.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch photo resizer and converter")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://korvel.example.org")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)
