// Test helper for end-to-end runs of the player: finds its window and sends it what a user would
// (Escape, Alt+Enter, closing the window), and reports the window's geometry.
//
//   win_probe wait  <class> <timeout ms>   prints "window x y w h client w h style maximized"
//   win_probe key   <class> escape|alt-enter|alt-enter-repeat|enter
//   win_probe close <class>
//   win_probe manifest <exe>              prints the program's application manifest
//   win_probe text  <class>                prints the texts of the window and of its children
#include "process_exit.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

HWND find(const char* window_class, int timeout_ms) {
    for (int waited = 0;; waited += 50) {
        HWND window = FindWindowA(window_class, nullptr);
        if (window && IsWindowVisible(window)) return window;
        if (waited >= timeout_ms) return nullptr;
        Sleep(50);
    }
}

int report(HWND window) {
    RECT rect{}, client{};
    GetWindowRect(window, &rect);
    GetClientRect(window, &client);
    const LONG style = GetWindowLongA(window, GWL_STYLE);
    std::printf("window %ld %ld %ld %ld client %ld %ld style %08lx maximized %d\n", rect.left, rect.top,
                rect.right - rect.left, rect.bottom - rect.top, client.right, client.bottom,
                static_cast<unsigned long>(style), IsZoomed(window) ? 1 : 0);
    return 0;
}

int send_key(HWND window, const char* key) {
    if (std::strcmp(key, "escape") == 0) return PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 1) ? 0 : 1;
    if (std::strcmp(key, "enter") == 0) return PostMessageA(window, WM_KEYDOWN, VK_RETURN, 1) ? 0 : 1;
    // lParam bit 29: Alt held; bit 30: the key was already down (an auto-repeat).
    if (std::strcmp(key, "alt-enter") == 0) return PostMessageA(window, WM_SYSKEYDOWN, VK_RETURN, 1 << 29) ? 0 : 1;
    if (std::strcmp(key, "alt-enter-repeat") == 0)
        return PostMessageA(window, WM_SYSKEYDOWN, VK_RETURN, (1 << 29) | (1 << 30)) ? 0 : 1;
    std::fprintf(stderr, "unknown key %s\n", key);
    return 2;
}

BOOL CALLBACK print_child_text(HWND child, LPARAM) {
    char text[1024];
    if (GetWindowTextA(child, text, sizeof(text)) > 0) std::printf("%s\n", text);
    return TRUE;
}

int print_texts(HWND window) {
    char text[1024];
    if (GetWindowTextA(window, text, sizeof(text)) > 0) std::printf("%s\n", text);
    EnumChildWindows(window, print_child_text, 0);
    return 0;
}

// The manifest Windows applies when it starts the program: resource 1 of type RT_MANIFEST.
int print_manifest(const char* exe) {
    HMODULE module = LoadLibraryExA(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) {
        std::printf("cannot open %s\n", exe);
        return 1;
    }
    HRSRC info = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    HGLOBAL data = info ? LoadResource(module, info) : nullptr;
    const void* bytes = data ? LockResource(data) : nullptr;
    if (!bytes) {
        std::printf("no manifest\n");
        FreeLibrary(module);
        return 1;
    }
    std::fwrite(bytes, 1, SizeofResource(module, info), stdout);
    FreeLibrary(module);
    return 0;
}

int probe_window(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: win_probe wait|key|close|text <class> [arg] | manifest <exe>\n");
        return 2;
    }
    const char* command = argv[1];
    if (std::strcmp(command, "manifest") == 0) return print_manifest(argv[2]);
    const int timeout = std::strcmp(command, "wait") == 0 && argc > 3 ? std::atoi(argv[3]) : 2000;
    HWND window = find(argv[2], timeout);
    if (!window) {
        std::printf("no window\n");
        return 1;
    }
    if (std::strcmp(command, "wait") == 0) return report(window);
    if (std::strcmp(command, "key") == 0 && argc > 3) return send_key(window, argv[3]);
    if (std::strcmp(command, "close") == 0) return PostMessageA(window, WM_CLOSE, 0, 0) ? 0 : 1;
    if (std::strcmp(command, "text") == 0) return print_texts(window);
    std::fprintf(stderr, "unknown command %s\n", command);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    return end_process(probe_window(argc, argv));
}
