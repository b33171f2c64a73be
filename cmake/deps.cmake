# Third-party libraries, compiled from the Debian source packages that scripts/setup.sh unpacks
# into ZEMO_DEPS_DIR (outside the clone).
if(DEFINED ENV{ZEMO_CACHE})
  set(zemo_cache_dir "$ENV{ZEMO_CACHE}")
else()
  set(zemo_cache_dir "$ENV{HOME}/.cache/zemo")
endif()
set(ZEMO_DEPS_DIR "${zemo_cache_dir}/apt-src/src" CACHE PATH "Unpacked Debian source packages")

function(zemo_find_source out pattern)
  file(GLOB found LIST_DIRECTORIES true "${ZEMO_DEPS_DIR}/${pattern}")
  list(FILTER found EXCLUDE REGEX "\\.(dsc|tar\\..*)$")
  if(NOT found)
    message(FATAL_ERROR "Source package ${pattern} not found in ${ZEMO_DEPS_DIR}: run scripts/setup.sh")
  endif()
  list(GET found 0 dir)
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()

# fmt, header-only.
zemo_find_source(FMT_DIR "fmtlib-*")
add_library(zemo_fmt INTERFACE)
target_include_directories(zemo_fmt SYSTEM INTERFACE "${FMT_DIR}/include")
target_compile_definitions(zemo_fmt INTERFACE FMT_HEADER_ONLY)

# FlatBuffers runtime headers (same version as the installed flatc).
zemo_find_source(FLATBUFFERS_DIR "flatbuffers-*")
add_library(zemo_flatbuffers INTERFACE)
target_include_directories(zemo_flatbuffers SYSTEM INTERFACE "${FLATBUFFERS_DIR}/include")

# zlib (the system's, for either target) and minizip's reader from the zlib source package.
if(WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)  # no zlib1.dll beside the executables
endif()
find_package(ZLIB REQUIRED)
zemo_find_source(ZLIB_SRC_DIR "zlib-*")
set(MINIZIP_DIR "${ZLIB_SRC_DIR}/contrib/minizip")
add_library(zemo_minizip STATIC "${MINIZIP_DIR}/unzip.c" "${MINIZIP_DIR}/ioapi.c")
target_include_directories(zemo_minizip SYSTEM PUBLIC "${MINIZIP_DIR}")
target_compile_definitions(zemo_minizip PUBLIC NOUNCRYPT NOCRYPT)
target_compile_options(zemo_minizip PRIVATE -w)
target_link_libraries(zemo_minizip PUBLIC ZLIB::ZLIB)

# GoogleTest from Debian's googletest package.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)

# stb_image (the libstb source package): JPEG, PNG, TGA, Radiance HDR and the other formats it
# reads, decoded from memory only. One object file holds the implementation.
zemo_find_source(STB_DIR "libstb-*")
# This stb_image takes a JPEG Huffman table of more than 256 codes and writes past the table's
# arrays (later releases refuse it). The header is copied into the build tree with that check.
set(ZEMO_STB_IMAGE_DIR "${CMAKE_BINARY_DIR}/generated/stb_image")
file(READ "${STB_DIR}/stb_image.h" stb_image_text)
set(stb_dht_sum "               n += sizes[i];\n            }\n")
string(FIND "${stb_image_text}" "${stb_dht_sum}            L -= 17;" stb_dht_at)
if(stb_dht_at EQUAL -1)
  message(FATAL_ERROR "stb_image.h: the JPEG Huffman table reader is not the expected one; check the table size check")
endif()
string(REPLACE "${stb_dht_sum}            L -= 17;"
  "${stb_dht_sum}            if (n > 256) return stbi__err(\"bad DHT header\",\"Corrupt JPEG\");\n            L -= 17;"
  stb_image_text "${stb_image_text}")
file(CONFIGURE OUTPUT "${ZEMO_STB_IMAGE_DIR}/stb_image.h" CONTENT "${stb_image_text}" @ONLY)
# The decoder keeps the reason of its last failure per thread and some failures set none (an
# allocation it cannot make), so a caller clears it before each call to tell its own reason from
# one left over by an earlier failure.
set(ZEMO_STB_IMAGE_SOURCE "${CMAKE_BINARY_DIR}/generated/stb_image_impl.c")
file(CONFIGURE OUTPUT "${ZEMO_STB_IMAGE_SOURCE}" CONTENT
  "#define STB_IMAGE_IMPLEMENTATION\n#include <stb_image.h>\n\nvoid zemo_stbi_clear_failure_reason(void) { stbi__g_failure_reason = 0; }\n" @ONLY)
add_library(zemo_stb_image STATIC "${ZEMO_STB_IMAGE_SOURCE}")
target_include_directories(zemo_stb_image SYSTEM PUBLIC "${ZEMO_STB_IMAGE_DIR}" "${STB_DIR}")
# Images never come from a file name: everything is read through the file system first. No
# texture can be larger than 16384 texels a side, so a header claiming more is refused before
# the decoder allocates for it.
target_compile_definitions(zemo_stb_image PUBLIC STBI_NO_STDIO STBI_MAX_DIMENSIONS=16384)
target_compile_options(zemo_stb_image PRIVATE -w)

# Mesh library: glTF (tinygltf on nlohmann-json), OBJ (tinyobjloader), zstd decompression for the
# binary scene cache, meshoptimizer. All compiled from the source packages, for either target.
zemo_find_source(NLOHMANN_JSON_DIR "nlohmann-json3-*")
add_library(zemo_nlohmann_json INTERFACE)
target_include_directories(zemo_nlohmann_json SYSTEM INTERFACE "${NLOHMANN_JSON_DIR}/single_include")

# No image decoding, no file access: the loader installs its own no-op image loader and file
# callbacks that refuse every external file.
zemo_find_source(TINYGLTF_DIR "tinygltf-*")
add_library(zemo_tinygltf STATIC "${TINYGLTF_DIR}/tiny_gltf.cpp")
target_include_directories(zemo_tinygltf SYSTEM PUBLIC "${TINYGLTF_DIR}")
target_compile_definitions(zemo_tinygltf PUBLIC
  TINYGLTF_NO_STB_IMAGE TINYGLTF_NO_STB_IMAGE_WRITE TINYGLTF_NO_EXTERNAL_IMAGE)
target_compile_options(zemo_tinygltf PRIVATE -w)
target_link_libraries(zemo_tinygltf PUBLIC zemo_nlohmann_json)

zemo_find_source(TINYOBJLOADER_DIR "tinyobjloader-*")
add_library(zemo_tinyobjloader STATIC "${TINYOBJLOADER_DIR}/tiny_obj_loader.cc")
target_include_directories(zemo_tinyobjloader SYSTEM PUBLIC "${TINYOBJLOADER_DIR}")
target_compile_options(zemo_tinyobjloader PRIVATE -w)

# Decompression only; the C fallback of the Huffman decoder, so no assembler source is needed. The
# short sequence decoder only: the long one's prefetching does pointer arithmetic that is undefined
# for corrupt input (harmless in practice, but it stops the sanitizer build). Output is the same.
zemo_find_source(ZSTD_DIR "libzstd-*")
add_library(zemo_zstd STATIC
  "${ZSTD_DIR}/lib/common/debug.c"
  "${ZSTD_DIR}/lib/common/entropy_common.c"
  "${ZSTD_DIR}/lib/common/error_private.c"
  "${ZSTD_DIR}/lib/common/fse_decompress.c"
  "${ZSTD_DIR}/lib/common/xxhash.c"
  "${ZSTD_DIR}/lib/common/zstd_common.c"
  "${ZSTD_DIR}/lib/decompress/huf_decompress.c"
  "${ZSTD_DIR}/lib/decompress/zstd_ddict.c"
  "${ZSTD_DIR}/lib/decompress/zstd_decompress.c"
  "${ZSTD_DIR}/lib/decompress/zstd_decompress_block.c")
target_include_directories(zemo_zstd SYSTEM PUBLIC "${ZSTD_DIR}/lib")
target_compile_definitions(zemo_zstd PRIVATE
  ZSTD_DISABLE_ASM=1 ZSTD_TRACE=0 ZSTD_LEGACY_SUPPORT=0 ZSTD_FORCE_DECOMPRESS_SEQUENCES_SHORT=1)
target_compile_options(zemo_zstd PRIVATE -w)

zemo_find_source(MESHOPTIMIZER_DIR "meshoptimizer-*")
file(GLOB MESHOPTIMIZER_SOURCES "${MESHOPTIMIZER_DIR}/src/*.cpp")
add_library(zemo_meshoptimizer STATIC ${MESHOPTIMIZER_SOURCES})
target_include_directories(zemo_meshoptimizer SYSTEM PUBLIC "${MESHOPTIMIZER_DIR}/src")
target_compile_options(zemo_meshoptimizer PRIVATE -w)

# Lua 5.1 (the lua5.1 source package), compiled as C++: a Lua error is then a C++ exception, so it
# unwinds through the destructors of the binding's C++ frames instead of jumping over them. The
# io and package libraries are left out (scripts open no files and load no modules), and the
# loader's dispatch to the reader of precompiled chunks is pointed at our refusal
# (src/script/lua_text_only.cpp), so every load path takes text only.
zemo_find_source(LUA_SRC_DIR "lua5.1-*")
set(ZEMO_LUA_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated/lua")
# Debian's luaconf.h names the multiarch folder in the (unused) module search path of non-Windows
# builds; its package build generates this header.
file(CONFIGURE OUTPUT "${ZEMO_LUA_GENERATED_DIR}/lua5.1-deb-multiarch.h"
  CONTENT "#define DEB_HOST_MULTIARCH \"unused\"\n" @ONLY)
# Lua 5.1 turns numbers into integers with plain casts, which are undefined for numbers out of the
# integer's range (a script's t[7e9], string.format("%d", 1e300)). The sources are compiled from a
# copy in the build tree in which those conversions saturate at the type's bounds (NaN gives the
# lowest value, as x86 does); numbers in range convert as before.
set(ZEMO_LUA_COPY_DIR "${ZEMO_LUA_GENERATED_DIR}/src")
set(zemo_lua_conversions [=[
/* Saturating number-to-integer conversions: beyond the range the nearest bound, NaN the lowest. */
#include <stdint.h>
#define ZEMO_LUA_SATURATE(T, lowest, d) \
  ((d) >= -(double)(lowest) ? (T)(-((lowest) + 1)) : (d) >= (double)(lowest) ? (T)(d) : (T)(lowest))
static inline int zemo_lua_to_int(double d) { return ZEMO_LUA_SATURATE(int, INT_MIN, d); }
static inline ptrdiff_t zemo_lua_to_integer(double d) { return ZEMO_LUA_SATURATE(ptrdiff_t, PTRDIFF_MIN, d); }
static inline long long zemo_lua_to_long_long(double d) { return ZEMO_LUA_SATURATE(long long, LLONG_MIN, d); }
#define lua_number2int(i,d)	((i)=zemo_lua_to_int(d))
#define lua_number2integer(i,d)	((i)=zemo_lua_to_integer(d))
]=])
# The pattern matcher recurses once per pattern item it tries (string.rep("a?", 300000) nests
# 300000 deep) and overflows the C stack. It gets a depth count, as later Lua versions have: 200
# nested calls (theirs too), beyond which it raises "pattern too complex", a Lua error the
# script's caller handles. Every match starts with a full count.
set(zemo_lua_match_depth [=[
static const char *zemo_match_items (MatchState *ms, const char *s, const char *p);

static const char *match (MatchState *ms, const char *s, const char *p) {
  const char *res;
  if (ms->matchdepth-- == 0)
    luaL_error(ms->L, "pattern too complex");
  res = zemo_match_items(ms, s, p);
  ms->matchdepth++;
  return res;
}

static const char *zemo_match_items (MatchState *ms, const char *s, const char *p) {
  init:]=])
# Replaces `expected`, which must be there, in the text of the Lua source `name`.
function(zemo_lua_patch text_var name expected replacement)
  string(FIND "${${text_var}}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "Lua ${name}: \"${expected}\" not found; check the patches of the Lua sources")
  endif()
  string(REPLACE "${expected}" "${replacement}" patched "${${text_var}}")
  set(${text_var} "${patched}" PARENT_SCOPE)
endfunction()
file(GLOB zemo_lua_files "${LUA_SRC_DIR}/src/*.c" "${LUA_SRC_DIR}/src/*.h")
foreach(path ${zemo_lua_files})
  get_filename_component(name "${path}" NAME)
  file(READ "${path}" text)
  if(name STREQUAL "luaconf.h")
    zemo_lua_patch(text ${name}
      "#define lua_number2int(i,d)\t((i)=(int)(d))\n#define lua_number2integer(i,d)\t((i)=(lua_Integer)(d))\n"
      "${zemo_lua_conversions}")
  elseif(name STREQUAL "lstrlib.c")
    zemo_lua_patch(text ${name} "(int)luaL_checknumber(L, arg)" "zemo_lua_to_int(luaL_checknumber(L, arg))")
    zemo_lua_patch(text ${name} "(LUA_INTFRM_T)luaL_checknumber(L, arg)"
      "(LUA_INTFRM_T)zemo_lua_to_long_long(luaL_checknumber(L, arg))")
    zemo_lua_patch(text ${name} "(unsigned LUA_INTFRM_T)luaL_checknumber(L, arg)"
      "(unsigned LUA_INTFRM_T)zemo_lua_to_long_long(luaL_checknumber(L, arg))")
    zemo_lua_patch(text ${name} "  int level;  /* total number of captures (finished or unfinished) */\n"
      "  int level;  /* total number of captures (finished or unfinished) */\n  int matchdepth;  /* nested match calls left */\n")
    zemo_lua_patch(text ${name} "static const char *match (MatchState *ms, const char *s, const char *p) {\n  init:"
      "${zemo_lua_match_depth}")
    zemo_lua_patch(text ${name} "ms.level = 0;" "ms.level = 0; ms.matchdepth = 200;")
  elseif(name STREQUAL "loslib.c")
    zemo_lua_patch(text ${name} "static int os_date (lua_State *L) {"
      "static long long zemo_lua_checklonglong (lua_State *L, int n) {\n  return zemo_lua_to_long_long(luaL_checknumber(L, n));\n}\n\nstatic int os_date (lua_State *L) {")
    zemo_lua_patch(text ${name} "(time_t)luaL_checknumber" "(time_t)zemo_lua_checklonglong")
  endif()
  file(CONFIGURE OUTPUT "${ZEMO_LUA_COPY_DIR}/${name}" CONTENT "${text}" @ONLY)
endforeach()
set(ZEMO_LUA_SOURCES)
foreach(name lapi lauxlib lbaselib lcode ldblib ldebug ldo ldump lfunc lgc llex lmathlib lmem
             lobject lopcodes loslib lparser lstate lstring lstrlib ltable ltablib ltm lundump lvm lzio)
  list(APPEND ZEMO_LUA_SOURCES "${ZEMO_LUA_COPY_DIR}/${name}.c")
endforeach()
set_source_files_properties(${ZEMO_LUA_SOURCES} PROPERTIES LANGUAGE CXX)
set_source_files_properties("${ZEMO_LUA_COPY_DIR}/ldo.c" PROPERTIES
  COMPILE_DEFINITIONS "luaU_undump=zemo_lua_refuse_binary_chunk")
add_library(zemo_lua STATIC ${ZEMO_LUA_SOURCES} "${ZEMO_SOURCE_DIR}/src/script/lua_text_only.cpp")
target_include_directories(zemo_lua SYSTEM PUBLIC "${ZEMO_LUA_COPY_DIR}" "${ZEMO_LUA_GENERATED_DIR}")
target_compile_options(zemo_lua PRIVATE -w)

# lodepng (the lodepng source package): the colour grade's lookup images, decoded from memory
# only. The encoder stays: tests make their lookup images with it.
zemo_find_source(LODEPNG_DIR "lodepng-*")
add_library(zemo_lodepng STATIC "${LODEPNG_DIR}/lodepng.cpp")
target_include_directories(zemo_lodepng SYSTEM PUBLIC "${LODEPNG_DIR}")
target_compile_definitions(zemo_lodepng PUBLIC LODEPNG_NO_COMPILE_DISK)
target_compile_options(zemo_lodepng PRIVATE -w)
