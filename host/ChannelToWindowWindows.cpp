// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "host/ChannelToWindow.h"

#include "link/FrameReader.h"
#include "link/Protocol.h"
#include "link/WindowsAnswerSlot.h"

#include <atomic>
#include <charconv>
#include <cstring>
#include <span>

#include <windows.h>

namespace {

// Two blocking pipe handles: the calls come down one, the answers and reports go up the other.
// The system serialises the I/O of such a handle, so a frame written in one WriteFile goes out
// whole, never mixed with another thread's; and as reading has a handle of its own, a report
// never waits behind the read of the next call. A call's answer goes to the window's answer
// slot instead (link/WindowsAnswerSlot.h) when the window waits there and nothing has gone up
// the pipe since the call came.
class WindowsChannelToWindow final : public ChannelToWindow {
public:
    WindowsChannelToWindow(HANDLE calls, HANDLE answers, windowsslot::AnswerSlot* slot,
                           HANDLE slotMapping, HANDLE answered)
        : calls_(calls), answers_(answers), slot_(slot), slotMapping_(slotMapping),
          answered_(answered) {}
    ~WindowsChannelToWindow() override {
        UnmapViewOfFile(slot_);
        CloseHandle(slotMapping_);
        CloseHandle(answered_);
        CloseHandle(calls_);
        CloseHandle(answers_);
    }
    WindowsChannelToWindow(const WindowsChannelToWindow&) = delete;
    WindowsChannelToWindow& operator=(const WindowsChannelToWindow&) = delete;

    bool send(const std::uint8_t* frame, std::size_t size) noexcept override {
        if (size > hostproto::MaxFrame)
            return false;
        if (intoSlot(frame, size))
            return true;
        // Counted before it goes, so that an answer after it follows it up the pipe.
        ++upThePipe_;
        DWORD put = 0;
        return WriteFile(answers_, frame, DWORD(size), &put, nullptr) && put == DWORD(size);
    }

    // The calls come as messages, each one whole frame, taken in one read; a longer message
    // fails the read.
    bool receive(std::vector<std::uint8_t>& frame) override {
        DWORD got = 0;
        if (!ReadFile(calls_, message_.data(), DWORD(message_.size()), &got, nullptr))
            return false;
        atCall_ = upThePipe_.load();
        return reader_.message(std::span(message_).first(got), frame) ==
               hostproto::FrameReader::Got::Frame;
    }

private:
    // The answer to the call just received, into the slot where the window waits for it.
    bool intoSlot(const std::uint8_t* frame, std::size_t size) noexcept {
        if (size > windowsslot::FrameRoom || size <= hostproto::LengthSize ||
            frame[hostproto::LengthSize] != std::uint8_t(hostproto::Kind::Answer) ||
            upThePipe_.load() != atCall_ ||
            InterlockedCompareExchange(&slot_->state, windowsslot::Writing, windowsslot::Waiting) !=
                windowsslot::Waiting)
            return false;
        std::memcpy(slot_->frame, frame, size);
        slot_->size = long(size);
        InterlockedExchange(&slot_->state, windowsslot::Answered);
        SetEvent(answered_);
        return true;
    }

    HANDLE calls_;
    HANDLE answers_;
    windowsslot::AnswerSlot* slot_;
    HANDLE slotMapping_;
    HANDLE answered_;
    // Frames sent up the pipe, and how many had been when the last call came.
    std::atomic<std::uint64_t> upThePipe_{0};
    std::uint64_t atCall_ = 0;
    std::vector<std::uint8_t> message_ = std::vector<std::uint8_t>(hostproto::MaxFrame);
    hostproto::FrameReader reader_;
};

// A handle this process inherited, named by its number on the command line.
HANDLE inheritedHandle(const char* text) {
    const char* end = text + std::strlen(text);
    std::uintptr_t value = 0;
    const auto [at, failed] = std::from_chars(text, end, value);
    if (failed != std::errc() || at != end || value == 0)
        return nullptr;
    const HANDLE handle = reinterpret_cast<HANDLE>(value);
    // Not for any program the library may start.
    if (!SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0))
        return nullptr;
    return handle;
}

// A pipe handle this process inherited, named by its number on the command line.
HANDLE inheritedPipe(const char* text) {
    const HANDLE handle = inheritedHandle(text);
    if (handle == nullptr || GetFileType(handle) != FILE_TYPE_PIPE)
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
    if (argc != 5 || argv[1] == nullptr || argv[2] == nullptr || argv[3] == nullptr ||
        argv[4] == nullptr)
        return nullptr;
    const HANDLE calls = inheritedPipe(argv[1]);
    const HANDLE answers = inheritedPipe(argv[2]);
    if (calls == nullptr || answers == nullptr || calls == answers)
        return nullptr;
    const HANDLE slotMapping = inheritedHandle(argv[3]);
    const HANDLE answered = inheritedHandle(argv[4]);
    if (slotMapping == nullptr || answered == nullptr)
        return nullptr;
    auto* slot = static_cast<windowsslot::AnswerSlot*>(
        MapViewOfFile(slotMapping, FILE_MAP_WRITE, 0, 0, sizeof(windowsslot::AnswerSlot)));
    if (slot == nullptr)
        return nullptr;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(endWithTheException);
    return std::make_unique<WindowsChannelToWindow>(calls, answers, slot, slotMapping, answered);
}
