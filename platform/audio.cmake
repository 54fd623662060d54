# vz_platform_audio: the audio-capture interface and its libpulse implementation.
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)

add_library(vz_platform_audio STATIC
  ${CMAKE_CURRENT_LIST_DIR}/common/audio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/pulse_audio.cpp)
target_link_libraries(vz_platform_audio PUBLIC vz_platform PRIVATE PkgConfig::PULSE)

# Scripted buffers and failures for unit tests.
add_library(vz_platform_audio_fake STATIC ${CMAKE_CURRENT_LIST_DIR}/fakes/fake_audio.cpp)
target_include_directories(vz_platform_audio_fake PUBLIC ${CMAKE_CURRENT_LIST_DIR}/fakes/include)
target_link_libraries(vz_platform_audio_fake PUBLIC vz_platform_audio)
