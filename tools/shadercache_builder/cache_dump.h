#pragma once

// A readable listing of a shader cache file, for people and for tests that compare builds.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

std::expected<std::string, std::string> dump_shader_cache(std::span<const uint8_t> bytes);
