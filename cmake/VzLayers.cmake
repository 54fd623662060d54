# The layers' rules, checked when the project is configured, so that a link or an include that
# breaks them fails the build at once instead of surfacing in a review:
#   foundation/  links nothing of ours and no system library but threads;
#   platform/    interfaces and fakes link no system library; only vz_platform_linux does;
#   engine/      links the platform interfaces only: no GTK, GLib, libpulse or Xlib;
#   app/         knows nothing of the shell, GTK or WebKit, except the wiring and the harness;
#   shell/config/ the shell's configuration: plain data, no toolkit and nothing else of the shell.

# The targets that `target` links, directly or through others (generator wrappers removed).
function(_vz_link_closure target out)
  set(seen)
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    if(NOT TARGET ${t})
      continue()
    endif()
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(aliased)
      set(t ${aliased})
    endif()
    get_target_property(type ${t} TYPE)
    set(libs)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${t} LINK_LIBRARIES)
      if(direct)
        list(APPEND libs ${direct})
      endif()
    endif()
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND libs ${iface})
    endif()
    foreach(l ${libs})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" l "${l}")
      if(l MATCHES "^\\$<" OR l STREQUAL "")
        continue()
      endif()
      if(NOT l IN_LIST seen)
        list(APPEND seen ${l})
        list(APPEND todo ${l})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Fails the configure when a target of TARGETS links one of FORBIDDEN (regular expressions).
function(vz_forbid_links)
  cmake_parse_arguments(R "" "LAYER" "TARGETS;FORBIDDEN" ${ARGN})
  foreach(t ${R_TARGETS})
    if(NOT TARGET ${t})
      continue()
    endif()
    _vz_link_closure(${t} closure)
    foreach(l ${closure})
      foreach(f ${R_FORBIDDEN})
        if(l MATCHES "${f}")
          message(FATAL_ERROR "layer rule broken: ${t} (${R_LAYER}) links ${l}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

# Fails the configure when a source under one of DIRS includes a header matching FORBIDDEN.
function(vz_forbid_includes)
  cmake_parse_arguments(R "" "LAYER;FORBIDDEN" "DIRS" ${ARGN})
  foreach(d ${R_DIRS})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${d}/*.cpp ${d}/*.hpp ${d}/*.h)
    foreach(src ${sources})
      file(STRINGS ${src} hits REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](${R_FORBIDDEN})")
      if(hits)
        list(GET hits 0 first)
        message(FATAL_ERROR "layer rule broken: ${src} (${R_LAYER}) has ${first}")
      endif()
    endforeach()
  endforeach()
endfunction()

set(_vz_system_desktop "^PkgConfig::(GLIB|PULSE|VZ_GTK3|VZ_XTEST|.*GTK.*|.*WEBKIT.*|.*SECRET.*)$")
set(_vz_desktop_headers "gtk/|gdk/|glib|gio/|X11/|pulse/|webkit|libsoup|libsecret")
set(_vz_app_targets "^vz_(command|commands|wiring|appconfig|access|asset_table|embedded_assets)$")
set(_vz_shell_targets "^vz_shell")

function(vz_check_layers)
  vz_forbid_links(LAYER foundation
    TARGETS vz_foundation vz_foundation_tests
    FORBIDDEN "^vz_(platform|http|audio|resample|transcribe|inject|models|command|wiring|appconfig)" "^PkgConfig::")
  vz_forbid_includes(LAYER foundation DIRS ${CMAKE_SOURCE_DIR}/foundation FORBIDDEN "vz/(platform|engine|http|app|config|shell)/|${_vz_desktop_headers}")

  vz_forbid_links(LAYER "platform interfaces and fakes"
    TARGETS vz_platform vz_platform_fakes
    FORBIDDEN "^vz_platform_linux$" "^PkgConfig::" "^vz_(http|audio|resample|transcribe|inject|models|command|commands|wiring)$")
  vz_forbid_includes(LAYER "platform interfaces and fakes"
    DIRS ${CMAKE_SOURCE_DIR}/platform/include ${CMAKE_SOURCE_DIR}/platform/fakes ${CMAKE_SOURCE_DIR}/platform/common
    FORBIDDEN "vz/platform/linux/|vz/(engine|http|app|config|shell)/|${_vz_desktop_headers}")

  vz_forbid_links(LAYER engine
    TARGETS vz_http vz_audio vz_resample vz_transcribe vz_inject vz_models
            vz_http_tests vz_audio_tests vz_resample_tests vz_transcribe_tests vz_inject_tests vz_models_tests
    FORBIDDEN "^vz_platform_linux$" "${_vz_system_desktop}" "${_vz_app_targets}" "${_vz_shell_targets}")
  vz_forbid_includes(LAYER engine DIRS ${CMAKE_SOURCE_DIR}/engine
    FORBIDDEN "vz/platform/linux/|vz/(app|config|shell)/|${_vz_desktop_headers}")

  vz_forbid_links(LAYER app
    TARGETS vz_command vz_commands vz_harness_request vz_command_tests vz_commands_tests
    FORBIDDEN "^vz_platform_linux$" "${_vz_system_desktop}" "${_vz_shell_targets}" "^vz_(appconfig|access|asset_table|embedded_assets)$")
  vz_forbid_includes(LAYER app DIRS ${CMAKE_SOURCE_DIR}/app/table ${CMAKE_SOURCE_DIR}/app/commands ${CMAKE_SOURCE_DIR}/app/include
    FORBIDDEN "vz/platform/linux/|vz/(shell|config)/|${_vz_desktop_headers}")

  vz_forbid_links(LAYER "shell configuration"
    TARGETS vz_appconfig vz_access vz_asset_table
    FORBIDDEN "^vz_platform_linux$" "${_vz_system_desktop}" "${_vz_shell_targets}")
  vz_forbid_includes(LAYER "shell configuration" DIRS ${CMAKE_SOURCE_DIR}/shell/config
    FORBIDDEN "vz/platform/linux/|vz/shell/|${_vz_desktop_headers}")
endfunction()
