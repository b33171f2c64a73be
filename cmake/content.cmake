# Content pipeline: the shader cache schema header, shader caches built from HLSL and data
# archives packed from asset folders, all generated into the build tree at build time.
#
# Include once from the top-level CMakeLists.txt, after cmake/deps.cmake, in both builds:
#
#   include(cmake/content.cmake)
#   if(NOT WIN32)
#     add_subdirectory(tools)        # the host tools (shadercache_builder)
#   endif()
#
# It defines:
#   zemo_shader_cache_schema      INTERFACE library: shader_cache_generated.h (flatc --cpp
#                                 --gen-object-api of src/shader/shader_cache.fbs) and the FlatBuffers
#                                 headers. Link it into whatever reads or writes the cache.
#   zemo_shader_cache(...)        build a shader cache from a folder's HLSL and stage manifests.
#   zemo_data_archive(...)        pack a folder (and a shader cache) into a data archive.
#   zemo_production_data(...)     both at once for a production folder.
#   zemo_op_images                target: the images the effect operators load, drawn by
#                                 tools/make_op_images.py; ZEMO_OP_IMAGES lists them as ADD
#                                 entries of an archive.
#
# Settings (cache variables):
#   ZEMO_SHADERCACHE_BUILDER      the host shadercache_builder. Empty in the host build, which
#                                 builds it (tools/); the Windows build defaults it to the host
#                                 build's binary below ZEMO_HOST_BUILD_DIR.
#   ZEMO_VKD3D_COMPILER           vkd3d-compiler; empty: scripts/fetch_vkd3d.sh fetches it into
#                                 ZEMO_VKD3D_DIR ($ZEMO_CACHE/vkd3d or ~/.cache/zemo/vkd3d) at
#                                 configure time, once per machine.

include_guard(GLOBAL)

get_filename_component(ZEMO_CONTENT_REPO_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

if(DEFINED ENV{ZEMO_CACHE})
  set(zemo_default_vkd3d_dir "$ENV{ZEMO_CACHE}/vkd3d")
else()
  set(zemo_default_vkd3d_dir "$ENV{HOME}/.cache/zemo/vkd3d")
endif()
set(zemo_default_builder "")
if(WIN32 AND ZEMO_HOST_BUILD_DIR)
  set(zemo_default_builder "${ZEMO_HOST_BUILD_DIR}/tools/shadercache_builder")
endif()
set(ZEMO_SHADERCACHE_BUILDER "${zemo_default_builder}" CACHE FILEPATH
    "Host shadercache_builder (Windows build)")
set(ZEMO_VKD3D_COMPILER "" CACHE FILEPATH "vkd3d-compiler; empty: fetch it")
set(ZEMO_VKD3D_DIR "${zemo_default_vkd3d_dir}" CACHE PATH "Where vkd3d-compiler is fetched")

find_program(ZEMO_FLATC flatc REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# --- the schema header -------------------------------------------------------------------------
set(ZEMO_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
add_custom_command(
  OUTPUT "${ZEMO_GENERATED_DIR}/shader_cache_generated.h"
  COMMAND "${ZEMO_FLATC}" --cpp --gen-object-api -o "${ZEMO_GENERATED_DIR}"
          "${ZEMO_CONTENT_REPO_DIR}/src/shader/shader_cache.fbs"
  DEPENDS "${ZEMO_CONTENT_REPO_DIR}/src/shader/shader_cache.fbs"
  COMMENT "Generating shader_cache_generated.h"
  VERBATIM)
add_custom_target(zemo_shader_cache_schema_header
  DEPENDS "${ZEMO_GENERATED_DIR}/shader_cache_generated.h")
add_library(zemo_shader_cache_schema INTERFACE)
target_include_directories(zemo_shader_cache_schema INTERFACE "${ZEMO_GENERATED_DIR}")
add_dependencies(zemo_shader_cache_schema zemo_shader_cache_schema_header)
if(TARGET zemo_flatbuffers)
  target_link_libraries(zemo_shader_cache_schema INTERFACE zemo_flatbuffers)
else()
  message(FATAL_ERROR "content.cmake: include cmake/deps.cmake first (zemo_flatbuffers)")
endif()

# --- helpers -----------------------------------------------------------------------------------

# The builder command, and what reruns a cache build when the tool changes.
function(_zemo_shadercache_builder out_command out_depends)
  if(ZEMO_SHADERCACHE_BUILDER)
    set(${out_command} "${ZEMO_SHADERCACHE_BUILDER}" PARENT_SCOPE)
    set(${out_depends} "${ZEMO_SHADERCACHE_BUILDER}" PARENT_SCOPE)
  elseif(NOT WIN32 AND TARGET shadercache_builder)
    set(${out_command} "$<TARGET_FILE:shadercache_builder>" PARENT_SCOPE)
    set(${out_depends} shadercache_builder PARENT_SCOPE)
  else()
    message(FATAL_ERROR "content.cmake: no shader cache builder: add_subdirectory(tools) in the "
                        "host build before using it, or set ZEMO_SHADERCACHE_BUILDER")
  endif()
endfunction()

# vkd3d-compiler: the fetch script is quick when it is already there.
function(_zemo_vkd3d_compiler out_var)
  if(NOT ZEMO_VKD3D_COMPILER)
    execute_process(
      COMMAND bash "${ZEMO_CONTENT_REPO_DIR}/scripts/fetch_vkd3d.sh" "${ZEMO_VKD3D_DIR}"
      OUTPUT_VARIABLE compiler
      OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0 OR NOT EXISTS "${compiler}")
      message(FATAL_ERROR "content.cmake: scripts/fetch_vkd3d.sh failed (${result})")
    endif()
    set(ZEMO_VKD3D_COMPILER "${compiler}" CACHE FILEPATH "vkd3d-compiler; empty: fetch it" FORCE)
  endif()
  set(${out_var} "${ZEMO_VKD3D_COMPILER}" PARENT_SCOPE)
endfunction()

# --- zemo_shader_cache -------------------------------------------------------------------------
# zemo_shader_cache(<target>
#     ROOT <asset root>           the asset /a/b.hlsl is the file <root>/a/b.hlsl
#     MANIFESTS <file>...         stage lists (format: tools/shadercache_builder/manifest.h)
#     OUTPUT <file>)              the cache file
# Rebuilds when a manifest, a shader file below ROOT or the builder changes.
function(zemo_shader_cache target)
  cmake_parse_arguments(ARG "" "ROOT;OUTPUT" "MANIFESTS" ${ARGN})
  if(NOT ARG_ROOT OR NOT ARG_OUTPUT OR NOT ARG_MANIFESTS)
    message(FATAL_ERROR "zemo_shader_cache(${target}): ROOT, MANIFESTS and OUTPUT are required")
  endif()
  cmake_path(ABSOLUTE_PATH ARG_ROOT BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" OUTPUT_VARIABLE root)
  _zemo_shadercache_builder(builder builder_depends)
  _zemo_vkd3d_compiler(vkd3d)
  file(GLOB_RECURSE shader_sources CONFIGURE_DEPENDS
       "${root}/*.hlsl" "${root}/*.hlsli" "${root}/*.fx" "${root}/*.fxh")
  set(manifests "")
  set(manifest_args "")
  foreach(manifest IN LISTS ARG_MANIFESTS)
    cmake_path(ABSOLUTE_PATH manifest BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND manifests "${manifest}")
    list(APPEND manifest_args --manifest "${manifest}")
  endforeach()
  add_custom_command(
    OUTPUT "${ARG_OUTPUT}"
    COMMAND "${builder}" --compiler "${vkd3d}" --root "${root}" ${manifest_args}
            --output "${ARG_OUTPUT}"
    DEPENDS ${builder_depends} ${manifests} ${shader_sources}
    COMMENT "Building shader cache ${ARG_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} DEPENDS "${ARG_OUTPUT}")
endfunction()

# --- images of the effect operators -------------------------------------------------------------
# Drawn at build time, never kept in the repository: the logo of the intro, the greetings page,
# the volumetric operator's default background, the three credit lines, the particle mesh's
# default background, the colour grade's lookup image and the sky that lights the particle
# collision.
set(ZEMO_OP_IMAGES_DIR "${CMAKE_BINARY_DIR}/generated/op_images")
set(ZEMO_OP_IMAGES "")
set(zemo_op_image_files "")
foreach(asset
    /assets/ops/op_intro/intro_single.png
    /assets/ops/op_greets/greets_page_big.png
    /assets/images/backgrounds/ferrule_vol_bg.jpg
    /assets/ops/op_credits/credits_1.png
    /assets/ops/op_credits/credits_2.png
    /assets/ops/op_credits/credits_3.png
    /assets/images/backgrounds/qor.27a_final.jpg
    /assets/ops/op_color_grade/grade.png
    /assets/images/environments/dusk.hdr)
  list(APPEND ZEMO_OP_IMAGES "${asset}=${ZEMO_OP_IMAGES_DIR}${asset}")
  list(APPEND zemo_op_image_files "${ZEMO_OP_IMAGES_DIR}${asset}")
endforeach()
add_custom_command(
  OUTPUT ${zemo_op_image_files}
  COMMAND Python3::Interpreter "${ZEMO_CONTENT_REPO_DIR}/tools/make_op_images.py" "${ZEMO_OP_IMAGES_DIR}"
  DEPENDS "${ZEMO_CONTENT_REPO_DIR}/tools/make_op_images.py"
  COMMENT "Drawing the effect operators' images"
  VERBATIM)
add_custom_target(zemo_op_images DEPENDS ${zemo_op_image_files})

# --- zemo_data_archive -------------------------------------------------------------------------
# zemo_data_archive(<target>
#     ROOT <folder>               every file below it, stored as /<path below the folder>
#     OUTPUT <file>               the archive
#     [SHADER_CACHE <file>]       stored as /tmp/shadercache.bin
#     [SHADER_CACHE_TARGET <t>]   the target that builds SHADER_CACHE
#     [EXCLUDE <glob>...]         paths below ROOT to leave out
#     [ADD <asset path>=<file>...]  more files, made elsewhere in the build
#     [ADD_TARGETS <target>...])  the targets that make the ADD files
function(zemo_data_archive target)
  cmake_parse_arguments(ARG "" "ROOT;OUTPUT;SHADER_CACHE;SHADER_CACHE_TARGET" "EXCLUDE;ADD;ADD_TARGETS" ${ARGN})
  if(NOT ARG_ROOT OR NOT ARG_OUTPUT)
    message(FATAL_ERROR "zemo_data_archive(${target}): ROOT and OUTPUT are required")
  endif()
  cmake_path(ABSOLUTE_PATH ARG_ROOT BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" OUTPUT_VARIABLE root)
  file(GLOB_RECURSE assets CONFIGURE_DEPENDS "${root}/*")
  set(args --root "${root}" --output "${ARG_OUTPUT}")
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(APPEND args --exclude "${pattern}")
  endforeach()
  set(depends ${assets} "${ZEMO_CONTENT_REPO_DIR}/tools/pack_archive.py")
  foreach(addition IN LISTS ARG_ADD)
    string(FIND "${addition}" "=" split)
    math(EXPR file_start "${split} + 1")
    string(SUBSTRING "${addition}" ${file_start} -1 file)
    list(APPEND args --add "${addition}")
    list(APPEND depends "${file}")
  endforeach()
  if(ARG_SHADER_CACHE)
    list(APPEND args --add "/tmp/shadercache.bin=${ARG_SHADER_CACHE}")
    list(APPEND depends "${ARG_SHADER_CACHE}")
  endif()
  add_custom_command(
    OUTPUT "${ARG_OUTPUT}"
    COMMAND Python3::Interpreter "${ZEMO_CONTENT_REPO_DIR}/tools/pack_archive.py" ${args}
    DEPENDS ${depends}
    COMMENT "Packing data archive ${ARG_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${ARG_OUTPUT}")
  if(ARG_SHADER_CACHE_TARGET)
    add_dependencies(${target} ${ARG_SHADER_CACHE_TARGET})
  endif()
  if(ARG_ADD_TARGETS)
    add_dependencies(${target} ${ARG_ADD_TARGETS})
  endif()
endfunction()

# --- zemo_stage_assets -------------------------------------------------------------------------
# zemo_stage_assets(<folder> <source root>...)
# Copies the assets/ folder of each source root into <folder> at configure time, in order, a later
# root replacing what an earlier one had: one asset root for an archive of a production's assets
# and a test's own.
function(zemo_stage_assets folder)
  foreach(source_root IN LISTS ARGN)
    file(GLOB_RECURSE assets RELATIVE "${source_root}" "${source_root}/assets/*")
    foreach(asset IN LISTS assets)
      configure_file("${source_root}/${asset}" "${folder}/${asset}" COPYONLY)
    endforeach()
  endforeach()
endfunction()

# --- zemo_production_data ----------------------------------------------------------------------
# zemo_production_data(<target>
#     FOLDER <production folder>  the production's asset root
#     ARCHIVE <file>              the data archive (its file name is the DATA_FILE resource)
#     [MANIFESTS <file>...]       stage lists; left out of the archive when inside FOLDER
#     [EXCLUDE <glob>...]         more paths below FOLDER to leave out (project file, CMake files)
#     [ADD <asset path>=<file>...] [ADD_TARGETS <target>...])  as for zemo_data_archive
# Makes <target> (the archive) and, with MANIFESTS, <target>_shader_cache (the cache, built in
# the current binary folder and packed as /tmp/shadercache.bin).
function(zemo_production_data target)
  cmake_parse_arguments(ARG "" "FOLDER;ARCHIVE" "MANIFESTS;EXCLUDE;ADD;ADD_TARGETS" ${ARGN})
  cmake_path(ABSOLUTE_PATH ARG_FOLDER BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" OUTPUT_VARIABLE folder)
  set(excludes ${ARG_EXCLUDE})
  set(cache_args "")
  if(ARG_MANIFESTS)
    set(cache "${CMAKE_CURRENT_BINARY_DIR}/${target}_shadercache.bin")
    zemo_shader_cache(${target}_shader_cache ROOT "${folder}" MANIFESTS ${ARG_MANIFESTS}
                      OUTPUT "${cache}")
    set(cache_args SHADER_CACHE "${cache}" SHADER_CACHE_TARGET ${target}_shader_cache)
    foreach(manifest IN LISTS ARG_MANIFESTS)
      cmake_path(ABSOLUTE_PATH manifest BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
      cmake_path(IS_PREFIX folder "${manifest}" NORMALIZE inside)
      if(inside)
        file(RELATIVE_PATH relative "${folder}" "${manifest}")
        list(APPEND excludes "${relative}")
      endif()
    endforeach()
  endif()
  zemo_data_archive(${target} ROOT "${folder}" OUTPUT "${ARG_ARCHIVE}" ${cache_args}
                    EXCLUDE ${excludes} ADD ${ARG_ADD} ADD_TARGETS ${ARG_ADD_TARGETS})
endfunction()
