// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "host/ChannelToWindow.h"

#include "link/FrameReader.h"
#include "link/Protocol.h"

#include <charconv>
#include <cstring>
#include <span>

#include <windows.h>

namespace {

// Two blocking pipe handles: the calls come down one, the answers and reports go up the other.
// The system serialises the I/O of such a handle, so a frame written in one WriteFile goes out
// whole, never mixed with another thread's; and as reading has a handle of its own, a report
// never waits behind the read of the next call.
class WindowsChannelToWindow final : public ChannelToWindow {
public:
    WindowsChannelToWindow(HANDLE calls, HANDLE answers) : calls_(calls), answers_(answers) {}
    ~WindowsChannelToWindow() override {
        CloseHandle(calls_);
        CloseHandle(answers_);
    }
    WindowsChannelToWindow(const WindowsChannelToWindow&) = delete;
    WindowsChannelToWindow& operator=(const WindowsChannelToWindow&) = delete;

    bool send(const std::uint8_t* frame, std::size_t size) noexcept override {
        DWORD put = 0;
        return size <= hostproto::MaxFrame &&
               WriteFile(answers_, frame, DWORD(size), &put, nullptr) && put == DWORD(size);
    }

    // The calls come as messages, each one whole frame, taken in one read; a longer message
    // fails the read.
    bool receive(std::vector<std::uint8_t>& frame) override {
        DWORD got = 0;
        if (!ReadFile(calls_, message_.data(), DWORD(message_.size()), &got, nullptr))
            return false;
        return reader_.message(std::span(message_).first(got), frame) ==
               hostproto::FrameReader::Got::Frame;
    }

private:
    HANDLE calls_;
    HANDLE answers_;
    std::vector<std::uint8_t> message_ = std::vector<std::uint8_t>(hostproto::MaxFrame);
    hostproto::FrameReader reader_;
};

// A pipe handle this process inherited, named by its number on the command line.
HANDLE inheritedPipe(const char* text) {
    const char* end = text + std::strlen(text);
    std::uintptr_t value = 0;
    const auto [at, failed] = std::from_chars(text, end, value);
    if (failed != std::errc() || at != end || value == 0)
        return nullptr;
    const HANDLE handle = reinterpret_cast<HANDLE>(value);
    if (GetFileType(handle) != FILE_TYPE_PIPE)
        return nullptr;
    // Not for any program the library may start.
    if (!SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0))
        return nullptr;
    return handle;
}

// An exception the library does not handle ends the host at once, with the exception's code
// as its exit code, which the window tells. Without this the system (or Wine's debugger)
// would hold the crashed host with a box of its own until someone closes it.
LONG WINAPI endWithTheException(EXCEPTION_POINTERS* exception) {
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

std::unique_ptr<ChannelToWindow> ChannelToWindow::fromCommandLine(int argc, char* argv[]) {
    if (argc != 3 || argv[1] == nullptr || argv[2] == nullptr)
        return nullptr;
    const HANDLE calls = inheritedPipe(argv[1]);
    const HANDLE answers = inheritedPipe(argv[2]);
    if (calls == nullptr || answers == nullptr || calls == answers)
        return nullptr;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(endWithTheException);
    return std::make_unique<WindowsChannelToWindow>(calls, answers);
}
