#pragma once

// The rocket manager: the project's sync tracks by name. The track files travel inside the
// project ("rocket" table: "tracks" of {name = file name, data = the file's bytes as hex text});
// a track is read from its file the first time its name is asked for and kept from then on.
// A name whose file the project does not carry is an empty track: 0 at every time.

#include "core/op_var_value.h"
#include "core/serializer_aux.h"

#include <expected>
#include <string>

class rocket_manager_t {
public:
    virtual ~rocket_manager_t() = default;

    // Keeps the project's track files. An element without "name" or "data" ends the load with
    // "Error reading rocket track data" (the files before it stay).
    virtual std::expected<void, std::string> load(const serial::value_t& table) = 0;
    // The track's value at `seconds` (20 rows per second). Safe from any thread.
    virtual float get_track_value(const std::string& name, float seconds) = 0;
    // A value of `var_type` from the tracks "<name>" (bool, int, float) or "<name>.x", "<name>.y",
    // ... (vectors); ints truncate toward zero. Colours and matrices have no tracks: `out`
    // becomes the empty value.
    virtual void get_var_value(op_var_value_t& out, const std::string& name, int var_type, float seconds) = 0;
    virtual void update() = 0;
};

// "Error creating rocket device" when the track device cannot be made.
std::expected<rocket_manager_t*, std::string> create_rocket_manager();

extern rocket_manager_t* g_rocket_manager;
