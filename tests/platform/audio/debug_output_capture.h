#pragma once

// While it lives, the lines this process writes to the debugger output (where the player's log
// goes, and the audio library's warnings with it) are recorded. OutputDebugString raises an
// exception that a debugger would take; a vectored handler sees it first and lets it go on.
// Windows only.

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace audio_test {

class debug_output_capture_t {
public:
    debug_output_capture_t() {
        std::lock_guard lock(mutex());
        active() = this;
        handler_ = AddVectoredExceptionHandler(1, &on_exception);
    }
    ~debug_output_capture_t() {
        RemoveVectoredExceptionHandler(handler_);
        std::lock_guard lock(mutex());
        active() = nullptr;
    }
    debug_output_capture_t(const debug_output_capture_t&) = delete;
    debug_output_capture_t& operator=(const debug_output_capture_t&) = delete;

    // The lines holding `text`.
    std::vector<std::string> lines_with(const std::string& text) const {
        std::lock_guard lock(mutex());
        std::vector<std::string> found;
        std::copy_if(lines_.begin(), lines_.end(), std::back_inserter(found),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
        return found;
    }
    void clear() {
        std::lock_guard lock(mutex());
        lines_.clear();
    }

private:
    static std::mutex& mutex() {
        static std::mutex instance;
        return instance;
    }
    static debug_output_capture_t*& active() {
        static debug_output_capture_t* instance = nullptr;
        return instance;
    }

    static LONG CALLBACK on_exception(EXCEPTION_POINTERS* pointers) {
        const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
        if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2) {
            const auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
            std::lock_guard lock(mutex());
            if (active() && text) active()->lines_.emplace_back(text);
        }
        return EXCEPTION_CONTINUE_SEARCH;
    }

    void* handler_ = nullptr;
    std::vector<std::string> lines_;
};

}  // namespace audio_test
