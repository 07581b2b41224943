// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "host/LibraryWindowWatch.h"

#include "link/Protocol.h"

#include <atomic>

#include <windows.h>

namespace {

// How often the watch looks. A call must have been inside the library for one whole period
// before the windows are looked at, so that quick calls cost nothing but a counter.
constexpr DWORD PeriodMs = 100;

// user32's calls, taken from the process once the library has loaded user32: a process
// without it has no window. The host does not load it itself, so that a library that never
// shows a window costs the host nothing of the windowing system.
class User32 {
    struct Search {
        decltype(&GetWindowThreadProcessId) threadProcessId;
        decltype(&IsWindowVisible) isWindowVisible;
        DWORD process;
        bool found;
    };

    static BOOL CALLBACK visibleOfThisProcess(HWND window, LPARAM context) {
        auto* search = reinterpret_cast<Search*>(context);
        DWORD owner = 0;
        search->threadProcessId(window, &owner);
        search->found = owner == search->process && search->isWindowVisible(window);
        return !search->found;
    }

public:
    bool bound() {
        if (enumWindows_ != nullptr)
            return true;
        const HMODULE user32 = GetModuleHandleW(L"user32.dll");
        if (user32 == nullptr)
            return false;
        threadProcessId_ = reinterpret_cast<decltype(&GetWindowThreadProcessId)>(
            reinterpret_cast<void (*)()>(GetProcAddress(user32, "GetWindowThreadProcessId")));
        isWindowVisible_ = reinterpret_cast<decltype(&IsWindowVisible)>(
            reinterpret_cast<void (*)()>(GetProcAddress(user32, "IsWindowVisible")));
        const auto enumWindows = reinterpret_cast<decltype(&EnumWindows)>(
            reinterpret_cast<void (*)()>(GetProcAddress(user32, "EnumWindows")));
        if (threadProcessId_ != nullptr && isWindowVisible_ != nullptr)
            enumWindows_ = enumWindows;
        return enumWindows_ != nullptr;
    }

    // Whether a top-level window of this process is visible.
    bool anyVisible() const {
        Search search{threadProcessId_, isWindowVisible_, GetCurrentProcessId(), false};
        enumWindows_(&visibleOfThisProcess, reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

private:
    decltype(&EnumWindows) enumWindows_ = nullptr;
    decltype(&GetWindowThreadProcessId) threadProcessId_ = nullptr;
    decltype(&IsWindowVisible) isWindowVisible_ = nullptr;
};

// The system's own lock and thread, so that the host needs no threads library of the
// compiler's beside it.
class Locked {
public:
    explicit Locked(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~Locked() { ReleaseSRWLockExclusive(&lock_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    SRWLOCK& lock_;
};

class WindowsLibraryWindowWatch final : public LibraryWindowWatch {
public:
    explicit WindowsLibraryWindowWatch(ChannelToWindow& channel)
        : channel_(channel), thread_(CreateThread(nullptr, 0, &run, this, 0, nullptr)) {}
    ~WindowsLibraryWindowWatch() override {
        ending_ = true;
        if (thread_ != nullptr) {
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
        }
    }
    WindowsLibraryWindowWatch(const WindowsLibraryWindowWatch&) = delete;
    WindowsLibraryWindowWatch& operator=(const WindowsLibraryWindowWatch&) = delete;

    void enter() noexcept override {
        const Locked locked(lock_);
        ++calls_;
        inside_ = true;
    }

    void leave() noexcept override {
        const Locked locked(lock_);
        inside_ = false;
        if (shown_)
            tell(false);
    }

private:
    static DWORD WINAPI run(void* watch) {
        static_cast<WindowsLibraryWindowWatch*>(watch)->watch();
        return 0;
    }

    void watch() {
        User32 user32;
        unsigned seen = 0;
        while (!ending_) {
            Sleep(PeriodMs);
            bool look = false;
            {
                const Locked locked(lock_);
                look = shown_ || (inside_ && calls_ == seen);
                seen = calls_;
            }
            // Only for a call still inside the library, and outside the lock: looking for
            // user32 asks the system each time it is not loaded, and may wait for the loader,
            // which a library that loads holds.
            if (!look || !user32.bound())
                continue;
            const Locked locked(lock_);
            if (shown_) {
                if (!user32.anyVisible())
                    tell(false);
            } else if (inside_ && calls_ == seen && user32.anyVisible()) {
                tell(true);
            }
        }
    }

    // Under the lock.
    void tell(bool shown) noexcept {
        shown_ = shown;
        const std::vector<std::uint8_t> frame = hostproto::encode(hostproto::LibraryWindow{shown});
        channel_.send(frame.data(), frame.size());
    }

    ChannelToWindow& channel_;
    SRWLOCK lock_ = SRWLOCK_INIT;
    unsigned calls_ = 0;
    bool inside_ = false;
    bool shown_ = false;
    std::atomic<bool> ending_{false};
    HANDLE thread_;
};

} // namespace

std::unique_ptr<LibraryWindowWatch> LibraryWindowWatch::start(ChannelToWindow& channel) {
    return std::make_unique<WindowsLibraryWindowWatch>(channel);
}
