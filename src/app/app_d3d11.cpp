#include "app/app.h"

#include "anim/rocket_manager.h"
#include "app/project_utils.h"
#include "core/command_line.h"
#include "core/filesystem.h"
#include "core/logger.h"
#include "core/system.h"
#include "engine/engine.h"
#include "engine/sequencer.h"
#include "graphics/graphics.h"
#include "ops/datamodel.h"
#include "ops/op_base.h"
#include "ops/op_effects.h"
#include "ops/op_mainloop/op_mainloop.h"
#include "shader/shader_manager.h"
#include "sound/soundsystem.h"
#include "task_scheduler.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace {

constexpr int warm_up_frames = 10;
constexpr int prewarm_passes = 1;

// Captioned, switched to exclusive full screen.
constexpr unsigned window_flags_fullscreen = 0;
// Borderless, client area of the preset, centred.
constexpr unsigned window_flags_windowed = window_flag_windowed | window_flag_popup | window_flag_centred;
// Borderless, maximised once the project has loaded.
constexpr unsigned window_flags_default = window_flag_windowed | window_flag_popup;

constexpr int debugger_wait_budget_ms = 10000;
constexpr int debugger_poll_ms = 100;

template <typename T>
void delete_service(T*& service) {
    delete service;
    service = nullptr;
}

// The data archive and the music lie beside the executable: a name without a folder of its own is
// found there whatever folder the player was started from (a shortcut, another working folder).
std::string beside_executable(const std::string& name) {
    if (name.empty() || is_absolute_path(name)) return name;
    std::string directory, file;
    path_utils::split_dir_file(g_filesystem->get_module_path(), directory, file);
    return directory.empty() ? name : directory + "/" + name;
}

std::wstring wide_text(const std::string& utf8) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

std::string resource_text(const char* name) {
    std::vector<uint8_t> bytes;
    if (!g_filesystem->read_resource(name, bytes)) return {};
    return std::string(bytes.begin(), bytes.end());
}

// The engine's resolution, aspect and song length, the sync tracks at the engine's time and the FFT
// textures, for the code built before these services. Each reads the globals, so it is safe while they are
// being deleted.
void install_engine_seams() {
    g_shader_system_textures.fft_view = [](int index) -> ID3D11ShaderResourceView* {
        const std::shared_ptr<texture2d_t> texture = g_soundsystem ? g_soundsystem->get_fft_texture(index) : nullptr;
        return texture ? texture->srv_.Get() : nullptr;
    };
    auto resolution = [] { return g_engine ? g_engine->get_resolution() : int2_t<int>(-1, -1); };
    set_engine_resolution_source(resolution);
    set_loading_screen_resolution_source(resolution);
    g_camera_aspect_provider = [] { return g_engine ? g_engine->get_aspect_ratio() : 1.0f; };
    g_sync_track_reader = [](const std::string& track) {
        if (!g_rocket_manager || !g_engine) return 0.0f;
        return g_rocket_manager->get_track_value(track, static_cast<float>(g_engine->get_time()));
    };
    g_song_length_source = [] { return g_engine ? g_engine->get_song_length() : int64_t{180} * 1000000000; };
    g_engine_time_source = [] { return g_engine ? g_engine->get_time() : 0.0; };
}

// Waits until the GPU has done everything queued so far. Start-up queues many seconds of GPU work
// (the warm-up and pre-warm frames) that the calls return long before; the show's first frame
// would otherwise stall behind it while the music already plays. A device that cannot make the
// query, or reports it lost, is not waited for.
void wait_for_gpu_idle() {
    ID3D11Device1* device = g_graphics->get_device();
    ID3D11DeviceContext1* context = g_graphics->get_context();
    if (!device || !context) return;
    const D3D11_QUERY_DESC desc{D3D11_QUERY_EVENT, 0};
    Microsoft::WRL::ComPtr<ID3D11Query> query;
    if (FAILED(device->CreateQuery(&desc, &query))) return;
    context->End(query.Get());
    BOOL done = FALSE;
    while (context->GetData(query.Get(), &done, sizeof(done), 0) == S_FALSE) Sleep(1);
}

void remove_engine_seams() {
    g_shader_system_textures.fft_view = nullptr;
    set_engine_resolution_source(nullptr);
    set_loading_screen_resolution_source(nullptr);
    g_camera_aspect_provider = nullptr;
    g_sync_track_reader = nullptr;
    g_song_length_source = nullptr;
    g_engine_time_source = nullptr;
}

}  // namespace

app_t::app_t() : width_(GetSystemMetrics(SM_CXFULLSCREEN) / 2), height_(GetSystemMetrics(SM_CYFULLSCREEN) / 2) {}

std::expected<void, std::string> app_t::init(HINSTANCE instance, const wchar_t* command_line) {
    // The logger outlives every thread and static destructor that may still log, so it gets a
    // sink that lives as long as the process.
    static logger::logger_t* heap_logger = new logger::logger_t();
    g_logger = heap_logger;
    logger::add_sink(&logger::process_debugger_sink());

    auto* filesystem = new filesystem_impl_t();
    if (auto ready = filesystem->init(); !ready) {
        delete filesystem;
        return ready;
    }
    g_filesystem = filesystem;

    if (auto waited = wait_for_debugger(); !waited) return waited;

    const command_line_step_t step = parse_command_line(command_line);
    for (const std::string& line : step.console_lines) write_console(line);
    if (!step.options) return std::unexpected(step.options.error());
    windowed_ = step.options->windowed;
    fullscreen_ = step.options->fullscreen;
    silent_ = step.options->silent;
    preset_width_ = step.options->width;
    preset_height_ = step.options->height;
    preset_ = step.options->preset;

    read_resources();
    if (auto mounted = g_filesystem->mount_archive(data_file_); !mounted) return mounted;

    g_task_scheduler = new enki::TaskScheduler();
    g_task_scheduler->Initialize();

    if (auto started = start_graphics(instance); !started) return started;

    auto system = create_system();
    if (!system) return std::unexpected(system.error());
    g_system = *system;

    auto shader_manager = shader_manager_impl_t::create();
    if (!shader_manager) return std::unexpected(shader_manager.error());
    g_shader_manager = *shader_manager;

    if (auto started = start_playback_services(); !started) return started;

    if (!windowed_) {
        if (auto shown = g_graphics->show_fullscreen(); !shown) return shown;
    }

    return load_and_warm_up();
}

// The project's records behind the loading screen, then the frames that make what the show's
// first frames need, each phase timed.
std::expected<void, std::string> app_t::load_and_warm_up() {
    int last_current = 0, last_total = 0;
    const int extra = prewarm_passes + warm_up_frames;
    const project_utils::progress_fn_t progress = [&](int current, int total) {
        g_graphics->begin_frame();
        g_shader_manager->draw_loading_screen(current, extra + total);
        last_current = current;
        last_total = total;
        g_graphics->present();
    };
    auto phase_start = std::chrono::steady_clock::now();
    auto end_phase = [&phase_start](double& ms) {
        const auto now = std::chrono::steady_clock::now();
        ms = std::chrono::duration<double, std::milli>(now - phase_start).count();
        phase_start = now;
    };
    if (auto loaded = project_utils::load_from_string(project_text_, &progress); !loaded) return loaded;
    load_music();
    end_phase(phases_.records_ms);

    // Behind the loading screen: frames at time 0 (the engine is not playing yet), then one frame
    // at the start of every container block, so that the show's first frames find everything made.
    for (int i = 0; i < warm_up_frames; ++i) {
        update_services();
        g_engine->update();
        g_shader_manager->draw_loading_screen(last_current + i, extra + last_total);
        g_graphics->present();
    }
    end_phase(phases_.warm_up_ms);
    update_services();
    g_engine->prewarm();
    g_shader_manager->draw_loading_screen(warm_up_frames + last_total, extra + last_total);
    g_graphics->present();
    end_phase(phases_.prewarm_ms);
    // The loading screen's last step stays up while the GPU catches up, so that the first frame
    // of the show is an ordinary frame and the music starts with it.
    wait_for_gpu_idle();
    end_phase(phases_.gpu_drain_ms);
    return {};
}

std::expected<void, std::string> app_t::start_playback_services() {
    auto soundsystem = create_soundsystem();
    if (!soundsystem) return std::unexpected(soundsystem.error());
    g_soundsystem = *soundsystem;

    auto engine = create_engine(preset_);
    if (!engine) return std::unexpected(engine.error());
    g_engine = engine->release();
    install_engine_seams();

    auto rocket_manager = create_rocket_manager();
    if (!rocket_manager) return std::unexpected(rocket_manager.error());
    g_rocket_manager = *rocket_manager;

    g_op_effect_maker = &make_effect_op;  // the project's graph may hold effect operators
    install_mainloop_gpu_hooks(true);     // every container's main loop draws with Direct3D
    auto datamodel = datamodel_impl_t::create();
    if (!datamodel) return std::unexpected(datamodel.error());
    g_datamodel = *datamodel;

    // After the datamodel, whose root container plays the show until the project names its blocks.
    auto sequencer = create_sequencer();
    if (!sequencer) return std::unexpected(sequencer.error());
    g_sequencer = *sequencer;
    return {};
}

// Silent mode and a production without music mute the sound system. A music file that does not
// load leaves the show silent on the engine's stopwatch, with the sound system's default length.
// One whose end is lost (cut short, damaged to its end) plays to the end of the project's own
// timeline, silent after what decoded.
void app_t::load_music() {
    g_soundsystem->set_show_length(static_cast<double>(g_sequencer->get_show_end()) / 1e9);
    if (soundtrack_.empty()) {
        g_soundsystem->set_mute(true);
        return;
    }
    if (auto loaded = g_soundsystem->load_music(path_utils::path_t(soundtrack_)); !loaded)
        LOG_WRN("{}", loaded.error());
    if (silent_) g_soundsystem->set_mute(true);
}

std::expected<void, std::string> app_t::wait_for_debugger() {
    std::vector<uint8_t> debug;
    if (!g_filesystem->read_resource("DEBUG", debug) || debug.empty() || debug[0] == 0) return {};

    for (int budget = debugger_wait_budget_ms; !IsDebuggerPresent();) {
        Sleep(debugger_poll_ms);
        budget -= debugger_poll_ms;
        if (budget < 0) {
            MessageBoxA(nullptr, "Ok, I'm done waiting for the debugger. I'm Vada", "Debug Error", MB_ICONWARNING);
            break;
        }
    }
    if (!IsDebuggerPresent())
        return std::unexpected(std::string("Exited because no debugger attached before the timeout"));
    // The process-lifetime sink is registered already; adding it again would double every line.
    return {};
}

void app_t::read_resources() {
    data_file_ = beside_executable(resource_text("DATA_FILE"));
    project_text_ = resource_text("PROJECT");
    soundtrack_ = beside_executable(resource_text("SOUNDTRACK"));
}

std::expected<void, std::string> app_t::start_graphics(HINSTANCE instance) {
    auto graphics = create_graphics(fullscreen_);
    if (!graphics) return std::unexpected(graphics.error());
    g_graphics = *graphics;

    int width = width_, height = height_;
    unsigned flags = window_flags_default;
    if (fullscreen_ || windowed_) {
        width = preset_width_;
        height = preset_height_;
        flags = fullscreen_ ? window_flags_fullscreen : window_flags_windowed;
    }
    return g_graphics->init(width, height, 0, 0, flags, instance ? instance : GetModuleHandleA(nullptr),
                            app_window_proc);
}

bool app_t::pump_messages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
        if (message.message == WM_QUIT) return false;
    }
    return true;
}

void app_t::update_services() {
    g_graphics->begin_frame();
    g_filesystem->update_file_watches();
    g_shader_manager->update();
    g_soundsystem->update();
    g_rocket_manager->update();
}

void app_t::run() {
    g_engine->play();
    while (pump_messages()) {
        update_services();
        g_engine->update();
        {
            std::shared_ptr<render_target_t> frame = g_engine->get_render_target();
            g_shader_manager->copy_aspect(frame.get(), g_graphics->get_backbuffer_target(), &g_clear_color);
        }
        g_graphics->present();
        // The music's position once the frame is handed to the screen: against the frame's own
        // time it shows how far the picture a viewer sees trails what they hear.
        const double time = g_engine->get_time();
        LOG_VRB("Frame {} presented at {:.4f} s", g_engine->get_frame_count() - 1, time);
        // The show ends with its music, or with its own timeline when the music's end is lost; a
        // NaN on either side never ends it.
        if (time >= g_soundsystem->get_length()) {
            LOG_INF("The show ended at {:.3f} s", time);
            break;
        }
    }
}

void app_t::shutdown() {
    if (g_engine) g_engine->stop();
    // First: its blocks hold the datamodel's containers.
    delete_service(g_sequencer);
    delete_service(g_datamodel);
    install_mainloop_gpu_hooks(false);
    delete_service(g_rocket_manager);
    remove_engine_seams();
    delete_service(g_engine);
    delete_service(g_soundsystem);
    delete_service(g_shader_manager);
    delete_service(g_system);
    delete_service(g_graphics);
    if (g_task_scheduler) {
        if (g_task_scheduler->GetIsRunning()) {
            g_task_scheduler->WaitforAll();
            g_task_scheduler->StopThreads();
        }
        g_task_scheduler->StopThreads();
        delete_service(g_task_scheduler);
    }
    delete_service(g_filesystem);
}

void app_t::release_console() {
    if (console_attached_) FreeConsole();
}

bool app_t::attach_console() {
    if (!console_attached_) {
        // A process that already has a console is refused with ERROR_ACCESS_DENIED.
        has_console_ = AttachConsole(ATTACH_PARENT_PROCESS) || GetLastError() == ERROR_ACCESS_DENIED;
        console_attached_ = true;
    }
    return has_console_;
}

void app_t::write_console(const std::string& text) {
    attach_console();
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const std::string line = text + "\n";
    DWORD written = 0;
    // A redirected standard output is no console: write the bytes to it instead of losing them.
    if (!WriteConsoleA(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr))
        WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void app_t::report_startup_failure(const std::string& text) {
    const std::string line = "Start-up failed: " + text;
    if (attach_console()) {
        write_console(line);
        return;
    }
    if (GetEnvironmentVariableW(L"ZEMO_NO_MESSAGE_BOX", nullptr, 0) > 0) return;
    // Started without a console (a double click, a shortcut): the log goes to the debugger only,
    // so without this the user would see the window flash and nothing else.
    MessageBoxW(nullptr, wide_text(line).c_str(), L"Start-up failed", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

LRESULT CALLBACK app_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_DESTROY:
            PostQuitMessage(0);
            break;
        case WM_KEYDOWN:
            if (LOWORD(wparam) == VK_ESCAPE) {
                PostQuitMessage(0);
                return 0;
            }
            break;
        case WM_SYSKEYDOWN: {
            // Alt held (bit 29) and not an auto-repeat (bit 30).
            const bool alt_first_press = ((lparam >> 29) & 3) == 1;
            if (wparam == VK_RETURN && alt_first_press && g_graphics) g_graphics->toggle_fullscreen();
            break;
        }
        default:
            break;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}
