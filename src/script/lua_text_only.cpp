// Scripts are loaded as text only. A precompiled Lua 5.1 chunk is not verified by the loader, so a
// crafted one can read and write any memory; the Lua library is built with the parser's dispatch
// for such chunks pointed here (cmake/deps.cmake), which refuses them on every load path (chunk
// files, load, loadstring) with a syntax error. Part of the Lua library, not of the core.

extern "C++" {
#include "ldo.h"
#include "lobject.h"
#include "lundump.h"
}

Proto* zemo_lua_refuse_binary_chunk(lua_State* L, ZIO*, Mbuffer*, const char* name) {
    char source[LUA_IDSIZE];
    luaO_chunkid(source, name, LUA_IDSIZE);
    luaO_pushfstring(L, "%s: binary chunks are refused: scripts load as text", source);
    luaD_throw(L, LUA_ERRSYNTAX);
    return nullptr;
}
