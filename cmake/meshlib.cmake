# Mesh library wiring: the binary scene cache's schema header (generated with flatc at build time)
# and the third-party libraries of the mesh loaders (targets from cmake/deps.cmake), added to the
# platform-free core library.
#
# It adds to the zemo_core target, so it runs once src/ is read: the mesh block at the end of
# cmake/deps.cmake defers an include of this file to the end of the top-level configuration. An
# explicit include(cmake/meshlib.cmake) after add_subdirectory(src) in the top-level file works
# as well (the guard below makes the other one a no-op). Host and Windows builds alike.

include_guard(GLOBAL)

find_program(ZEMO_FLATC flatc REQUIRED)

set(ZEMO_MESHLIB_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated/meshlib")
set(ZEMO_MESHLIB_SCHEMA "${CMAKE_CURRENT_LIST_DIR}/../src/mesh/meshlib2_scene_cache.fbs")
add_custom_command(
  OUTPUT "${ZEMO_MESHLIB_GENERATED_DIR}/meshlib2_scene_cache_generated.h"
  COMMAND "${ZEMO_FLATC}" --cpp --gen-object-api -o "${ZEMO_MESHLIB_GENERATED_DIR}" "${ZEMO_MESHLIB_SCHEMA}"
  DEPENDS "${ZEMO_MESHLIB_SCHEMA}"
  COMMENT "Generating meshlib2_scene_cache_generated.h"
  VERBATIM)
add_custom_target(zemo_meshlib_schema_header
  DEPENDS "${ZEMO_MESHLIB_GENERATED_DIR}/meshlib2_scene_cache_generated.h")

# The generated header with the FlatBuffers runtime it needs (the test-only cache writer uses it
# too, through zemo_core).
add_library(zemo_meshlib_schema INTERFACE)
target_include_directories(zemo_meshlib_schema INTERFACE "${ZEMO_MESHLIB_GENERATED_DIR}")
target_link_libraries(zemo_meshlib_schema INTERFACE zemo_flatbuffers)

add_dependencies(zemo_core zemo_meshlib_schema_header)
target_link_libraries(zemo_core PUBLIC
  zemo_meshlib_schema zemo_tinygltf zemo_tinyobjloader zemo_zstd zemo_meshoptimizer)

# The mesh tests and the load-time benchmark (run by hand) write real zstd-compressed caches, so
# they also need zstd's compressor, which the player does not build.
add_library(zemo_zstd_compress STATIC EXCLUDE_FROM_ALL
  "${ZSTD_DIR}/lib/compress/fse_compress.c"
  "${ZSTD_DIR}/lib/compress/hist.c"
  "${ZSTD_DIR}/lib/compress/huf_compress.c"
  "${ZSTD_DIR}/lib/compress/zstd_compress.c"
  "${ZSTD_DIR}/lib/compress/zstd_compress_literals.c"
  "${ZSTD_DIR}/lib/compress/zstd_compress_sequences.c"
  "${ZSTD_DIR}/lib/compress/zstd_compress_superblock.c"
  "${ZSTD_DIR}/lib/compress/zstd_double_fast.c"
  "${ZSTD_DIR}/lib/compress/zstd_fast.c"
  "${ZSTD_DIR}/lib/compress/zstd_lazy.c"
  "${ZSTD_DIR}/lib/compress/zstd_ldm.c"
  "${ZSTD_DIR}/lib/compress/zstd_opt.c"
  "${ZSTD_DIR}/lib/compress/zstdmt_compress.c"
  "${ZSTD_DIR}/lib/common/pool.c"
  "${ZSTD_DIR}/lib/common/threading.c")
target_compile_definitions(zemo_zstd_compress PRIVATE ZSTD_DISABLE_ASM=1 ZSTD_TRACE=0)
target_compile_options(zemo_zstd_compress PRIVATE -w)
target_link_libraries(zemo_zstd_compress PUBLIC zemo_zstd)

add_executable(mesh_load_bench EXCLUDE_FROM_ALL "${ZEMO_SOURCE_DIR}/bench/mesh_load_bench.cpp")
target_link_libraries(mesh_load_bench PRIVATE zemo_mesh_test_fixtures zemo_zstd_compress)
