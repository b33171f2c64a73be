/*
 * Starts the device-backed world once for the whole test program and supplies the helpers the
 * manager tests share. A gtest global environment starts test_world() with the test archive and
 * the window size before any test, and stops it after all of them. shared_manager() makes one
 * manager on first use and keeps it in g_shader_manager. scoped_test_filesystem_t swaps in a file
 * system rooted at a fresh temporary folder and puts the previous one back when destroyed.
 */
#include "shader_manager_test_support.h"

#include "test_paths.h"

#include <chrono>
#include <fstream>
#include <random>

namespace {

class shader_manager_environment_t : public ::testing::Environment {
public:
    void SetUp() override {
        start_world_for_tests(test_world(), SHADER_MANAGER_TEST_ARCHIVE,
                              {.width = test_window_width, .height = test_window_height});
    }
    void TearDown() override { test_world().stop(); }
};

// Registering during static initialisation hands the environment to gtest, which runs SetUp before
// the first test and TearDown after the last.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new shader_manager_environment_t);

}  // namespace

shader_manager_test_world_t& test_world() {
    // A function-local static, made on the first call and shared by every test.
    static shader_manager_test_world_t world;
    return world;
}

shader_manager_impl_t& shared_manager() {
    // A manager is created only while the global is empty; a failed creation is recorded as a test
    // failure.
    if (!g_shader_manager) {
        auto created = shader_manager_impl_t::create();
        EXPECT_TRUE(created.has_value()) << created.error();
        if (created) g_shader_manager = *created;
    }
    // The cast assumes g_shader_manager holds an object made by shader_manager_impl_t::create.
    return *static_cast<shader_manager_impl_t*>(g_shader_manager);
}

scoped_test_filesystem_t::scoped_test_filesystem_t(bool mount_test_archive) {
    // One generator, seeded once, gives each instance its own folder name, so instances do not
    // share a root.
    static std::mt19937_64 names(std::random_device{}());
    root_ = std::filesystem::temp_directory_path() / ("shader_manager_test_" + std::to_string(names()));
    std::filesystem::create_directories(root_);
    filesystem_ = std::make_unique<filesystem_impl_t>();
    filesystem_->set_root_dir(root_.generic_string() + "/");
    if (mount_test_archive) {
        auto mounted = filesystem_->mount_archive(SHADER_MANAGER_TEST_ARCHIVE);
        EXPECT_TRUE(mounted.has_value()) << mounted.error();
    }
    // The previous file system is saved so the destructor can restore it.
    saved_ = g_filesystem;
    g_filesystem = filesystem_.get();
}

scoped_test_filesystem_t::~scoped_test_filesystem_t() {
    // The global is restored before the owned file system is destroyed, so it never points at a
    // freed object; errors while removing the folder are ignored.
    g_filesystem = saved_;
    filesystem_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void scoped_test_filesystem_t::write(const std::string& asset_path, const std::string& text, long long age_seconds) {
    // relative_path drops the asset path's leading slash, so "/no_compute_sortlib.toml" lands
    // directly under the root.
    const std::filesystem::path file = root_ / std::filesystem::path(asset_path).relative_path();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    // The time is set after the write, because writing sets the file's modification time itself.
    std::filesystem::last_write_time(file,
                                     std::filesystem::file_time_type::clock::now() + std::chrono::seconds(age_seconds));
}

std::shared_ptr<texture2d_t> make_uniform_texture(int width, int height, const float4& texel) {
    // Builds width x height copies of the texel; the size_t product keeps large sizes out of int
    // arithmetic.
    return make_float_texture(width, height, std::vector<float4>(static_cast<size_t>(width) * height, texel));
}

::testing::AssertionResult texel_near(const float4& actual, const float4& expected, float tolerance) {
    const float a[] = {actual.x, actual.y, actual.z, actual.w};
    const float e[] = {expected.x, expected.y, expected.z, expected.w};
    for (int i = 0; i < 4; ++i) {
        // Written as "not within", so a NaN in either texel fails the check.
        if (!(std::abs(a[i] - e[i]) <= tolerance)) {
            return ::testing::AssertionFailure()
                   << "(" << actual.x << ", " << actual.y << ", " << actual.z << ", " << actual.w << ") is not ("
                   << expected.x << ", " << expected.y << ", " << expected.z << ", " << expected.w << ")";
        }
    }
    return ::testing::AssertionSuccess();
}
