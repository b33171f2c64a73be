#pragma once

// Another program started from a test through the shell (cmd.exe on Windows), with this program's
// standard output and error unless the command line redirects them.

#include <cstdlib>
#include <string>

#ifndef _WIN32
#include <sys/wait.h>
#endif

// `path` with the separators of the shell that runs it.
inline std::string native_path(std::string path) {
#ifdef _WIN32
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
#endif
    return path;
}

// The exit code of a shell command line (-1 when it did not end by itself).
inline int run_shell_command(const std::string& command) {
#ifdef _WIN32
    // cmd.exe drops the outermost pair of quotes of a line that holds more than two.
    return std::system(("\"" + command + "\"").c_str());
#else
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}
