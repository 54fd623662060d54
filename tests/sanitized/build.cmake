# Configures and builds the command harness with AddressSanitizer, UndefinedBehaviorSanitizer
# and assertions (whisper.cpp's and ggml's included) in a build folder of its own. Run by the
# test sanitized_harness_build; later runs only build what changed. VZ_JOBS in the environment
# caps the build's jobs, as for scripts/build.sh.
#
#   cmake -DSOURCE=DIR -DBINARY=DIR -DDEPS_CACHE=DIR -DNATIVE=ON|OFF -DIDENT=ID -DROOTS=FILE -P build.cmake
#
# The settings are the main build's, so that both harnesses behave alike.
foreach(v SOURCE BINARY DEPS_CACHE NATIVE IDENT ROOTS)
  if(NOT ${v})
    message(FATAL_ERROR "build.cmake: ${v} is not set")
  endif()
endforeach()

if(DEFINED ENV{VZ_JOBS} AND NOT "$ENV{VZ_JOBS}" STREQUAL "")
  set(jobs $ENV{VZ_JOBS})
else()
  cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY}
          -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_C_FLAGS_DEBUG=-O1 -g" "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g"
          -DVZ_SANITIZE=ON -DVZ_BUILD_TESTS=OFF -DVZ_DEPS_CACHE_DIR=${DEPS_CACHE}
          -DVZ_WHISPER_NATIVE=${NATIVE} -DVZ_BUNDLE_IDENTIFIER=${IDENT} -DVZ_ROOT_CA_BUNDLE=${ROOTS}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the sanitizer build failed (${rc})")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BINARY} -j ${jobs} --target vezirivivur-invoke
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the sanitizer harness failed (${rc})")
endif()
