# vz_add_asset_table(TARGET SOURCE_DIR dir FUNCTION name [FALLBACK_DIR dir] [DEPENDS targets...])
#
# A static library holding every file under SOURCE_DIR, Brotli-compressed, as the table returned
# by vz::config::<FUNCTION>(). The generator runs on every build and lists the folder itself, so
# added, changed and removed files are picked up without re-running CMake; it rewrites the table
# only when some file differs, so an unchanged folder compiles nothing. FALLBACK_DIR is embedded
# while SOURCE_DIR does not exist.
function(vz_add_asset_table target)
  cmake_parse_arguments(A "" "SOURCE_DIR;FALLBACK_DIR;FUNCTION" "DEPENDS" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  set(fallback)
  if(A_FALLBACK_DIR)
    set(fallback --fallback "${A_FALLBACK_DIR}")
  endif()
  add_custom_target(${target}_generate
    COMMAND vz-embed-assets --input "${A_SOURCE_DIR}" ${fallback} --function ${A_FUNCTION} --output "${out}"
    BYPRODUCTS "${out}"
    COMMENT "Checking embedded assets of ${target}"
    VERBATIM)
  if(A_DEPENDS)
    add_dependencies(${target}_generate ${A_DEPENDS})
  endif()
  add_library(${target} STATIC "${out}")
  add_dependencies(${target} ${target}_generate)
  target_link_libraries(${target} PUBLIC vz_asset_table)
endfunction()
