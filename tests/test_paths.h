#pragma once
// Where a test program finds its data and the files the build makes for it. The paths are
// defined in a source file the build generates for each test program rather than passed as
// compiler definitions: the compiled tests then do not depend on where the clone lies, and the
// compiler cache serves a second clone from the first one's objects. A program defines only the
// paths it uses.
namespace test_paths {
extern const char* const data_dir;
extern const char* const shader_test_cache;
extern const char* const shader_manager_test_archive;
extern const char* const shader_manager_test_cache;
extern const char* const shader_manager_test_assets;
extern const char* const ops_gpu_test_archive;
extern const char* const sequencer_gpu_test_archive;
extern const char* const effects_test_archive;
extern const char* const effects_probe_archive;
extern const char* const effects_no_images_archive;
extern const char* const effects_no_stages_archive;
extern const char* const effects_reference_dir;
extern const char* const effects_screenshot_dir;
extern const char* const content_test_cache;
extern const char* const content_test_data;
extern const char* const content_test_manifest;
extern const char* const content_test_vkd3d;
extern const char* const audio_test_data;
extern const char* const exit_probe;
extern const char* const child_line_probe;
extern const char* const production_music;
}  // namespace test_paths

#define ZEMO_TEST_DATA_DIR test_paths::data_dir
#define SHADER_TEST_CACHE test_paths::shader_test_cache
#define SHADER_MANAGER_TEST_ARCHIVE test_paths::shader_manager_test_archive
#define SHADER_MANAGER_TEST_CACHE test_paths::shader_manager_test_cache
#define SHADER_MANAGER_TEST_ASSETS test_paths::shader_manager_test_assets
#define OPS_GPU_TEST_ARCHIVE test_paths::ops_gpu_test_archive
#define CONTENT_TEST_CACHE test_paths::content_test_cache
#define CONTENT_TEST_DATA test_paths::content_test_data
#define CONTENT_TEST_MANIFEST test_paths::content_test_manifest
#define CONTENT_TEST_VKD3D test_paths::content_test_vkd3d
