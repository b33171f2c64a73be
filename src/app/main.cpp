// Process entry of a production executable.

#include "app/app.h"
#include "core/logger.h"
#include "graphics/device_resources.h"
#include "process_exit.h"

#include <windows.h>

#include <string>

// Ask hybrid-GPU drivers for the high-performance GPU.
extern "C" {
__declspec(dllexport) DWORD NvOptimusEnablement = 1;
__declspec(dllexport) int AmdPowerXpressRequestHighPerformance = 1;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR command_line, int) {
    app_t app;
    int result = 0;
    std::string startup_error;
    bool playing = false;
    try {
        if (auto started = app.init(instance, command_line); started) {
            playing = true;
            app.run();
        } else {
            LOG_INF("Start-up failed: {}", started.error());
            startup_error = started.error();
            result = 1;
        }
    } catch (const com_exception& failure) {
        // A device failure at set-up or present: end cleanly instead of terminating.
        LOG_ERR("{}", failure.what());
        if (!playing) startup_error = failure.what();
        result = 1;
    }
    app.shutdown();
    // After shutdown, so that no full-screen window of ours hides the message.
    if (!startup_error.empty()) app.report_startup_failure(startup_error);
    app.release_console();
    // Everything of ours is shut down and the log's only sink writes as it goes: end here rather
    // than wait for the graphics and sound libraries to unload (see process_exit.h).
    return end_process(result);
}
