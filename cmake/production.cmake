# zemo_place_bass_dll(<target>)
# Puts the audio library beside the target's executable (Windows looks for a DLL beside the
# program first). One copy rule per output folder, so targets sharing a folder never race.
function(zemo_place_bass_dll target)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT dir)
    set(dir "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  string(MD5 key "${dir}")
  set(copy zemo_bass_dll_${key})
  if(NOT TARGET ${copy})
    add_custom_command(OUTPUT "${dir}/bass.dll"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "$<TARGET_FILE:zemo_bass>" "${dir}/bass.dll"
      DEPENDS zemo_bass "$<TARGET_FILE:zemo_bass>" VERBATIM)
    add_custom_target(${copy} DEPENDS "${dir}/bass.dll")
  endif()
  add_dependencies(${target} ${copy})
endfunction()

# zemo_embed_production(<target> PROJECT <project.toml> DATA_FILE <archive name or path>
#                       [SOUNDTRACK <music name>] [DEBUG_WAIT] [MANIFEST])
# Adds the resources the player reads at start-up to <target>: the project text and the names
# (no SOUNDTRACK: that resource is left out). Tests and benchmarks that start the player's own
# services embed them too, naming the archive by its full path. MANIFEST adds the player's
# application manifest (DPI awareness, supported Windows versions).
function(zemo_embed_production target)
  cmake_parse_arguments(P "DEBUG_WAIT;MANIFEST" "PROJECT;DATA_FILE;SOUNDTRACK" "" ${ARGN})
  set(gen "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources")
  file(MAKE_DIRECTORY "${gen}")
  # The names are embedded byte for byte: no terminator, no line break.
  file(WRITE "${gen}/data_file.txt" "${P_DATA_FILE}")
  cmake_path(ABSOLUTE_PATH P_PROJECT BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" OUTPUT_VARIABLE project)
  set(rc "PROJECT RCDATA \"${project}\"\nDATA_FILE RCDATA \"${gen}/data_file.txt\"\n")
  if(P_SOUNDTRACK)
    file(WRITE "${gen}/soundtrack.txt" "${P_SOUNDTRACK}")
    string(APPEND rc "SOUNDTRACK RCDATA \"${gen}/soundtrack.txt\"\n")
  endif()
  if(P_DEBUG_WAIT)
    file(WRITE "${gen}/debug.bin" "1")
    string(APPEND rc "DEBUG RCDATA \"${gen}/debug.bin\"\n")
  endif()
  if(P_MANIFEST)
    # Resource 1 of type 24 (RT_MANIFEST): the manifest Windows reads when it starts the program.
    string(APPEND rc "1 24 \"${ZEMO_SOURCE_DIR}/cmake/player.manifest\"\n")
  endif()
  file(WRITE "${gen}/resources.rc.in" "${rc}")
  configure_file("${gen}/resources.rc.in" "${gen}/resources.rc" COPYONLY)
  set_source_files_properties("${gen}/resources.rc" PROPERTIES OBJECT_DEPENDS
    "${project};${ZEMO_SOURCE_DIR}/cmake/player.manifest")
  target_sources(${target} PRIVATE "${gen}/resources.rc")
endfunction()

# zemo_add_production(<name> PROJECT <project.toml> DATA_FILE <archive name>
#                     [SOUNDTRACK <music name>] [DIRECTORY <folder>] [DEBUG_WAIT])
# Builds one production executable: the player with the project text and the names embedded as
# resources (zemo_embed_production). The executable lands in <build>/productions/<folder>/ (the
# folder defaults to the name), where the data archive and the music are expected beside it.
function(zemo_add_production name)
  cmake_parse_arguments(P "DEBUG_WAIT" "PROJECT;DATA_FILE;SOUNDTRACK;DIRECTORY" "" ${ARGN})
  if(NOT P_DIRECTORY)
    set(P_DIRECTORY ${name})
  endif()
  set(dir "${CMAKE_BINARY_DIR}/productions/${P_DIRECTORY}")
  add_executable(${name} WIN32 "${ZEMO_SOURCE_DIR}/src/app/main.cpp")
  set(embed PROJECT "${P_PROJECT}" DATA_FILE "${P_DATA_FILE}" MANIFEST)
  if(P_SOUNDTRACK)
    list(APPEND embed SOUNDTRACK "${P_SOUNDTRACK}")
  endif()
  if(P_DEBUG_WAIT)
    list(APPEND embed DEBUG_WAIT)
  endif()
  zemo_embed_production(${name} ${embed})
  target_compile_options(${name} PRIVATE ${ZEMO_WARNINGS})
  target_link_libraries(${name} PRIVATE zemo_win)
  target_link_options(${name} PRIVATE -municode -mwindows)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${dir}")
  zemo_place_bass_dll(${name})
endfunction()
