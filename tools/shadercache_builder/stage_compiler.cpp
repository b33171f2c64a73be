/*
 * Compiles one stage by running vkd3d-compiler in a child process. write_wrapper writes stage.hlsl
 * into the job's work folder holding the defines and an #include of the source. run spawns the
 * compiler with its stdout and stderr going to compiler.log and its working directory set to the
 * source's folder. compile_stage then reads the log and stage.dxbc back. The three file names in
 * work_dir are fixed, so each job needs its own folder. Any step's failure is returned as text,
 * with the compiler's log attached when it exits non-zero.
 */
#include "stage_compiler.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

// Passed to posix_spawnp so the compiler inherits the builder's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Binary mode leaves bytes unchanged; it reads both the log and the bytecode.
std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected(fmt::format("cannot read {}", path.string()));
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// vkd3d-compiler has no -D option: the defines precede an #include of the real source. The
// compiler resolves every #include relative to its working directory, which is set to the
// source's folder, so the source's own includes resolve as they would when compiled directly.
std::expected<std::filesystem::path, std::string> write_wrapper(const compile_job_t& job) {
    const std::string source = job.source.string();
    // A quote or line break would end the #include string or line early.
    if (source.find_first_of("\"\n\r") != std::string::npos) {
        return std::unexpected(fmt::format("source path {} cannot be #included", source));
    }
    std::string text;
    for (const auto& define : job.defines) {
        // A line break would end the #define early; the key is not checked here.
        if (define.value.find_first_of("\n\r") != std::string::npos) {
            return std::unexpected(fmt::format("define {} has a line break", define.key));
        }
        // Example: {FOO, 1} becomes "#define FOO 1"; an empty value defines FOO as empty.
        text += fmt::format("#define {} {}\n", define.key, define.value);
    }
    text += fmt::format("#include \"{}\"\n", source);

    auto path = job.work_dir / "stage.hlsl";
    std::ofstream out(path, std::ios::binary);
    out << text;
    // flush reports whether the write succeeded; the file closes when out leaves scope.
    if (!out.flush()) {
        return std::unexpected(fmt::format("cannot write {}", path.string()));
    }
    return path;
}

// Runs the compiler with stdout and stderr in log; returns its exit status.
std::expected<int, std::string> run(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                                    const std::filesystem::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin comes from /dev/null so the compiler cannot wait on input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the open of fd 1, so stderr lands in the same truncated log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // A non-standard extension that changes directory in the child only.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    std::vector<char*> argv;
    for (const auto& arg : args) {
        // posix_spawnp takes non-const pointers; the strings stay owned by args for the whole
        // call.
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawnp searches PATH when argv[0] has no '/'.
    const int spawn_error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawn_error != 0) {
        return std::unexpected(fmt::format("cannot start {}: {}", args.front(), std::strerror(spawn_error)));
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return std::unexpected(fmt::format("waiting for {} failed", args.front()));
        }
    }
    // A child that did not exit normally, such as one killed by a signal, is an error instead of a
    // status.
    if (!WIFEXITED(status)) {
        return std::unexpected(fmt::format("{} was killed", args.front()));
    }
    return WEXITSTATUS(status);
}

}  // namespace

std::expected<compile_output_t, std::string> compile_stage(const compile_job_t& job) {
    auto wrapper = write_wrapper(job);
    if (!wrapper) {
        return std::unexpected(wrapper.error());
    }
    const auto output = job.work_dir / "stage.dxbc";
    const auto log = job.work_dir / "compiler.log";
    // The compiler runs in the source's folder: a relative compiler path must not move with it.
    const fs::path compiler = job.compiler.has_parent_path() ? fs::absolute(job.compiler) : job.compiler;
    const std::vector<std::string> args = {compiler.string(), "-x", "hlsl",          "-b",
                                           "dxbc-tpf",        "-p", job.profile,     "-e",
                                           job.entry,         "-o", output.string(), wrapper->string()};
    auto status = run(args, job.source.parent_path(), log);
    if (!status) {
        return std::unexpected(status.error());
    }
    // A log that cannot be read is not fatal; the messages are then empty.
    auto messages = read_text(log);
    if (*status != 0) {
        return std::unexpected(
            fmt::format("vkd3d-compiler failed (exit status {}):\n{}", *status, messages.value_or("")));
    }
    // The bytecode is read as a string and copied byte for byte into the vector.
    auto bytes = read_text(output);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    return compile_output_t{std::vector<uint8_t>(bytes->begin(), bytes->end()), messages.value_or("")};
}
