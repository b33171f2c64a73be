#pragma once

// The builder's list of program stages. One stage per line:
//
//   <kind> <source asset path> <entry point> [<profile>] [KEY=VALUE ...]
//
// kind is vs, gs, ps or cs; the profile defaults to the kind's *_5_0 profile ("-" also means the
// default); defines follow in the order the program requests them (duplicates allowed: they are
// merged the way the player merges them). '#' starts a comment; blank lines are ignored.

#include "shader/shader_cache_key.h"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

struct stage_request_t {
    int kind = 0;
    std::string source;  // asset path, e.g. /assets/shaders/shader_manager.hlsl
    std::string entry;
    std::string profile;
    std::vector<shader_define_t> defines;  // request order
    std::string origin;                    // "<manifest>:<line>" for messages
};

std::expected<std::vector<stage_request_t>, std::string> parse_manifest(std::string_view text, std::string_view name);
