// Process entry of a production executable.

#include "core/app.h"
#include "graphics/device_resources.h"
#include "core/logger.h"
#include "process_exit.h"

#include <windows.h>

// Ask hybrid-GPU drivers for the high-performance GPU.
extern "C" {
__declspec(dllexport) DWORD NvOptimusEnablement = 1;
__declspec(dllexport) int AmdPowerXpressRequestHighPerformance = 1;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR command_line, int) {
    app_t app;
    int result = 0;
    try {
        if (auto started = app.init(instance, command_line); started) {
            app.run();
        } else {
            LOG_INF("Start-up failed: {}", started.error());
            result = 1;
        }
    } catch (const com_exception& failure) {
        // A device failure at set-up or present: end cleanly instead of terminating.
        LOG_ERR("{}", failure.what());
        result = 1;
    }
    app.shutdown();
    app.release_console();
    // Everything of ours is shut down and the log's only sink writes as it goes: end here rather
    // than wait for the graphics and sound libraries to unload (see process_exit.h).
    return end_process(result);
}
