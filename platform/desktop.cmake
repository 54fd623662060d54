# vz_platform_desktop: the clipboard, synthetic key strokes and the input-synthesis check on X11.
pkg_check_modules(VZ_GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(VZ_XTEST REQUIRED IMPORTED_TARGET x11 xtst)

add_library(vz_platform_desktop STATIC
  ${CMAKE_CURRENT_LIST_DIR}/linux/x11_desktop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/keymap.cpp)
target_link_libraries(vz_platform_desktop
  PUBLIC vz_platform
  PRIVATE PkgConfig::VZ_GTK3 PkgConfig::VZ_XTEST)

# In-memory stand-ins for the engine's unit tests.
add_library(vz_platform_desktop_fakes STATIC ${CMAKE_CURRENT_LIST_DIR}/fakes/desktop_fakes.cpp)
target_link_libraries(vz_platform_desktop_fakes PUBLIC vz_platform)

vz_unit_test(vz_platform_desktop_tests
  SOURCES tests/keymap_test.cpp
  LIBS vz_platform_desktop)

# Against a private Xvfb with xclip; these start the server themselves.
vz_unit_test(vz_platform_x11_tests
  SOURCES tests/x11_clipboard_test.cpp
  LIBS vz_platform_desktop)
