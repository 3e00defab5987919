# The Debian package (scripts/package.sh): cpack -G DEB gives build/lumotalk_<version>_<arch>.deb.
# The libraries the programs link are found by dpkg-shlibdeps; what is loaded at run time
# (the X11 platform plugin, the SVG icon engine, a session bus) is declared by hand.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE LUMOTALK_DEB_ARCH
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT LUMOTALK_DEB_ARCH)
    set(LUMOTALK_DEB_ARCH amd64)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumotalk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Lumotalk developers")
set(CPACK_PACKAGE_CONTACT "Lumotalk maintainers <maintainers@users.noreply.c-seed-25a01b77.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "host and join voice conferences from a chat")
set(CPACK_PACKAGE_DESCRIPTION
    "Lumotalk runs beside a signed-in chat-and-call client (Skype), attaches to its desktop API \
on the D-Bus session bus and lets the people in a text chat drive a voice conference with chat \
commands (/host, /join, ...). It logs every step, lists the active calls, hides to a tray icon \
and can fly chat messages across the screen. Includes skypesim, a simulated client.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME "lumotalk_${PROJECT_VERSION}_${LUMOTALK_DEB_ARCH}.deb")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${LUMOTALK_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, default-dbus-session-bus | dbus-session-bus")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-ipafont-gothic")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/_cpack)
include(CPack)
