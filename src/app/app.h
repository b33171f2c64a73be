#pragma once

// The executable's spine: start-up creates every service in a fixed order, the loop runs one
// frame after the other until the show ends or the user quits, and shutdown deletes the services
// in a fixed order.

#include <windows.h>

#include <expected>
#include <string>

// Where start-up spent its time, in milliseconds: reading the project's operator records, the
// warm-up frames, the pre-warm frames and waiting for the GPU to finish them.
struct startup_phases_t {
    double records_ms = 0.0;
    double warm_up_ms = 0.0;
    double prewarm_ms = 0.0;
    double gpu_drain_ms = 0.0;
};

class app_t {
public:
    app_t();

    std::expected<void, std::string> init(HINSTANCE instance, const wchar_t* command_line);
    // Plays until the show ends, Escape is pressed or the window is closed.
    void run();
    // Deletes whatever start-up created, in reverse dependency order; safe after a failed init.
    void shutdown();
    void release_console();

    void write_console(const std::string& text);
    // Puts a failed start-up's text where the user sees it: the console the player was started
    // from, else a message box (unless ZEMO_NO_MESSAGE_BOX is set: runs that start failing
    // productions on purpose, such as tests, must not wait for a click).
    void report_startup_failure(const std::string& text);
    const startup_phases_t& startup_phases() const { return phases_; }

private:
    std::expected<void, std::string> wait_for_debugger();
    // Attaches to the console of the process that started the player, once; true when there is one.
    bool attach_console();
    std::expected<void, std::string> start_graphics(HINSTANCE instance);
    // Sound system, engine, rocket manager and datamodel, in this order.
    std::expected<void, std::string> start_playback_services();
    std::expected<void, std::string> load_and_warm_up();
    void load_music();
    void read_resources();
    // One frame of the services that run every frame; returns false when a quit message arrived.
    bool pump_messages();
    void update_services();

    int width_ = 0;
    int height_ = 0;
    std::string project_text_;
    std::string data_file_;
    std::string soundtrack_;
    bool console_attached_ = false;  // the parent's console was asked for
    bool has_console_ = false;       // and there is one to write to

    bool windowed_ = false;
    bool fullscreen_ = false;
    bool silent_ = false;
    int preset_width_ = 0;
    int preset_height_ = 0;
    int preset_ = 0;
    startup_phases_t phases_;
};

LRESULT CALLBACK app_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
