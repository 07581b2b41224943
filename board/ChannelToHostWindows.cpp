// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "board/ChannelToHost.h"

#include "board/HostChoice.h"
#include "board/WindowsExitStatus.h"
#include "link/FrameReader.h"
#include "link/PeImage.h"
#include "link/Protocol.h"
#include "link/WindowsAnswerSlot.h"
#include "link/WindowsLibraryPlaces.h"
#include "link/WindowsSystemMessage.h"

#include <QTimer>
#include <QWinEventNotifier>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include <windows.h>

// The channel is two named pipes of one instance each, which only this machine may open: the
// calls go down one and the answers and reports come up the other, so that in the host a
// report sent from another thread never waits behind a read of the next call (the system
// serialises the I/O of a handle opened for blocking I/O). Both pipes carry messages: each
// write is one message, which must be one whole frame, so that anything else written onto the
// answers' pipe (half a frame, bytes of no frame) is told at once, as on Linux's message
// socket, and never waited for; and each end takes a frame in one read. The window's ends are
// overlapped, so that the event loop runs while an answer is awaited; the host's ends are blocking.
// While the window waits for an answer, the host may put it in their shared answer slot
// instead (link/WindowsAnswerSlot.h). The host's command line names its handles: "host.exe
// <calls> <answers> <answer slot's memory> <its event>". The host runs in a
// job object of its own, so that ending it ends whatever it started too, and so that no host
// outlives the window, however the window ends.

namespace {

constexpr wchar_t Host32FileName[] = L"lectura-potenciales-board-host.exe";
constexpr wchar_t Host64FileName[] = L"lectura-potenciales-board-host64.exe";
// How long a frame may take to go into the pipe, whose buffer holds many: only a host that
// reads nothing for long fills it.
constexpr DWORD SendTimeoutMs = 1000;
// How long the host may take to finish writing the answer slot it took: a frame's copy.
constexpr ULONGLONG SlotWriteMs = 1000;
// The exit code of a host the window ends.
constexpr UINT EndedByWindow = 1;

// A kernel handle, closed when it goes.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset() {
        if (handle_ != nullptr)
            CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

QString shown(const std::filesystem::path& path) {
    return QString::fromStdWString(std::filesystem::path(path).make_preferred().native());
}

// One argument as CommandLineToArgvW and the C runtime read it back: quoted, with the
// backslashes before a quote, and before the closing quote, doubled.
std::wstring quoted(const std::wstring& argument) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    out += L'"';
    return out;
}

// A pipe's name no other pipe has: this process, a count of its hosts and the time.
std::wstring pipeName(const wchar_t* direction) {
    static std::atomic<unsigned> pipes{0};
    return L"\\\\.\\pipe\\lectura-potenciales-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++pipes) + L"-" + std::to_wstring(GetTickCount64()) + L"-" + direction;
}

// One pipe of the channel: the window's overlapped end, and the host's blocking, inheritable
// end, connected. `windowReads` says which way it runs.
bool makePipe(bool windowReads, Handle& windowEnd, Handle& hostEnd, DWORD& error) {
    const std::wstring name = pipeName(windowReads ? L"up" : L"down");
    windowEnd = Handle(CreateNamedPipeW(
        name.c_str(),
        (windowReads ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) | FILE_FLAG_OVERLAPPED |
            FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
        4 * DWORD(hostproto::MaxFrame), 4 * DWORD(hostproto::MaxFrame), 0, nullptr));
    if (!windowEnd) {
        error = GetLastError();
        return false;
    }
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    hostEnd = Handle(CreateFileW(name.c_str(),
                                 windowReads ? GENERIC_WRITE : GENERIC_READ | FILE_WRITE_ATTRIBUTES,
                                 0, &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!hostEnd) {
        error = GetLastError();
        return false;
    }
    // The host reads each call whole, in one read.
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!windowReads && !SetNamedPipeHandleState(hostEnd.get(), &mode, nullptr, nullptr)) {
        error = GetLastError();
        return false;
    }
    return true;
}

// An inheritable copy of one of this process's standard streams, or none when it has none.
Handle inheritableStream(DWORD which) {
    const HANDLE stream = GetStdHandle(which);
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE ||
        GetFileType(stream) == FILE_TYPE_UNKNOWN)
        return {};
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), stream, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return {};
    return Handle(copy);
}

class WindowsChannelToHost final : public ChannelToHost {
public:
    WindowsChannelToHost(Handle calls, Handle answers, Handle process, Handle job,
                         Handle slotMapping, windowsslot::AnswerSlot* slot, Handle answered)
        : calls_(std::move(calls)), answers_(std::move(answers)), process_(std::move(process)),
          job_(std::move(job)), writeEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          slotMapping_(std::move(slotMapping)), slot_(slot), answered_(std::move(answered)) {
        // A read's completion routine finds this process by its OVERLAPPED, whose event a
        // read with a routine leaves unused.
        read_.hEvent = reinterpret_cast<HANDLE>(this);
        // The host's end is told by its process, not by the channel, which a process the
        // library started may hold open after it.
        endNotifier_ = new QWinEventNotifier(process_.get(), this);
        connect(endNotifier_, &QWinEventNotifier::activated, this, [this] {
            hostEnded();
            emit readable();
        });
        startRead();
    }
    ~WindowsChannelToHost() override {
        delete endNotifier_;
        kill();
        // Its completion routine must have run before this goes.
        ended_ = true;
        stopReading();
        UnmapViewOfFile(slot_);
    }
    WindowsChannelToHost(const WindowsChannelToHost&) = delete;
    WindowsChannelToHost& operator=(const WindowsChannelToHost&) = delete;

    bool send(std::span<const std::uint8_t> frame) override {
        if (frame.size() > hostproto::MaxFrame || !sendable_)
            return false;
        // Offered before the call goes: the host may answer before this is back to wait for
        // it. Whoever sends a call receives after it, which takes the slot back.
        offerSlot();
        OVERLAPPED write{};
        write.hEvent = writeEvent_.get();
        DWORD put = 0;
        if (!WriteFile(calls_.get(), frame.data(), DWORD(frame.size()), nullptr, &write)) {
            if (GetLastError() != ERROR_IO_PENDING) {
                sendable_ = false;
                return false;
            }
            if (WaitForSingleObject(writeEvent_.get(), SendTimeoutMs) != WAIT_OBJECT_0) {
                // Part of a frame may have gone: nothing more can follow it.
                CancelIoEx(calls_.get(), &write);
                GetOverlappedResult(calls_.get(), &write, &put, TRUE);
                sendable_ = false;
                return false;
            }
        }
        sendable_ =
            GetOverlappedResult(calls_.get(), &write, &put, FALSE) && put == DWORD(frame.size());
        return sendable_;
    }

    Receipt receive(std::vector<std::uint8_t>& frame, int timeoutMs) override {
        const ULONGLONG deadline = GetTickCount64() + ULONGLONG(timeoutMs > 0 ? timeoutMs : 0);
        for (;;) {
            if (!messages_.empty() || closed_) {
                const Receipt receipt = takeFrame(frame);
                // The rest of what came waits for the next call, which the event loop is told
                // of: the system signals the read only once.
                if (receipt != Receipt::Broken && somethingToReceive())
                    QTimer::singleShot(0, this, [this] {
                        if (somethingToReceive())
                            emit readable();
                    });
                return receipt;
            }
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline)
                return Receipt::Nothing;
            // Alertable: a read completes by running its routine here. The answer may come to
            // the slot instead, offered for as long as this waits.
            receiving_ = true;
            offerSlot();
            const HANDLE woken[] = {process_.get(), answered_.get()};
            const DWORD woke =
                WaitForMultipleObjectsEx(2, woken, FALSE, DWORD(deadline - now), TRUE);
            takeSlot();
            receiving_ = false;
            if (woke == WAIT_OBJECT_0)
                hostEnded();
            else if ((woke == WAIT_TIMEOUT || woke == WAIT_FAILED) && messages_.empty())
                return Receipt::Nothing;
        }
    }

    void kill() override {
        // The whole job, with whatever the library started, even once the host itself ended.
        TerminateJobObject(job_.get(), EndedByWindow);
        WaitForSingleObject(process_.get(), 5000);
    }

    bool waitForEnd(int timeoutMs) override {
        return WaitForSingleObject(process_.get(), DWORD(timeoutMs > 0 ? timeoutMs : 0)) ==
               WAIT_OBJECT_0;
    }

    QString ending() const override {
        DWORD code = 0;
        if (running() || !GetExitCodeProcess(process_.get(), &code))
            return {};
        return describeWindowsExit(code);
    }

    std::int64_t processId() const override { return GetProcessId(process_.get()); }

private:
    // More messages than this waiting to be taken: reading waits until some are.
    static constexpr std::size_t MostWaiting = 256;

    bool running() const { return WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

    // Leaves a read pending, unless the host's end is closed or enough is waiting to be taken.
    // It completes with its routine, which the system runs on this thread where it waits
    // alertably: the window's event loop, or receive(). That costs far fewer trips to the
    // system than an event and its notifier, which under Wine each go through the
    // wineserver.
    void startRead() {
        if (closed_ || reading_ || messages_.size() >= MostWaiting)
            return;
        if (ReadFileEx(answers_.get(), buffer_.data(), DWORD(buffer_.size()), &read_, &readDone))
            reading_ = true;
        else
            closed_ = true;
    }

    static void CALLBACK readDone(DWORD error, DWORD got, OVERLAPPED* read) {
        auto* self = reinterpret_cast<WindowsChannelToHost*>(read->hEvent);
        self->reading_ = false;
        if (error == ERROR_SUCCESS)
            self->took(got);
        else if (error == ERROR_MORE_DATA)
            self->messages_.emplace_back(); // longer than any frame: no frame
        else if (error != ERROR_OPERATION_ABORTED)
            self->closed_ = true;
        self->aborted_ = error == ERROR_OPERATION_ABORTED;
        if (self->ended_)
            return;
        self->startRead();
        if (!self->receiving_ && self->somethingToReceive())
            emit self->readable();
    }

    void took(DWORD got) {
        messages_.emplace_back(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(got));
    }

    // Cancels the read left pending and waits for its routine: false when it was cancelled,
    // true when it had got a message all the same.
    bool stopReading() {
        if (!reading_)
            return false;
        CancelIoEx(answers_.get(), &read_);
        while (reading_)
            SleepEx(INFINITE, TRUE);
        return !aborted_;
    }

    // The host has ended: what it wrote before is taken, and nothing after, whoever still
    // holds its end. The window's ends are closed.
    void hostEnded() {
        if (ended_)
            return;
        ended_ = true;
        for (;;) {
            // A read of what is there completes at once.
            SleepEx(0, TRUE);
            if (closed_ || messages_.size() >= MostWaiting || (reading_ && !stopReading()))
                break;
            if (!reading_ && ReadFileEx(answers_.get(), buffer_.data(), DWORD(buffer_.size()),
                                        &read_, &readDone))
                reading_ = true;
            else if (!reading_)
                break;
        }
        stopReading();
        closed_ = true;
        answers_.reset();
        calls_.reset();
        sendable_ = false;
        endNotifier_->setEnabled(false);
    }

    // The oldest message, which must be one whole frame; Closed once none is left of a
    // closed end.
    Receipt takeFrame(std::vector<std::uint8_t>& frame) {
        frame.clear();
        if (messages_.empty())
            return Receipt::Closed;
        const hostproto::FrameReader::Got got = reader_.message(messages_.front(), frame);
        messages_.pop_front();
        startRead();
        return got == hostproto::FrameReader::Got::Frame ? Receipt::Frame : Receipt::Broken;
    }

    // The answer slot is offered to the host while receive() waits, unless the host left it
    // in a state of its own.
    void offerSlot() {
        if (!slotBroken_ && !ended_)
            InterlockedCompareExchange(&slot_->state, windowsslot::Waiting, windowsslot::Idle);
    }

    // After the wait: the slot taken back, with the answer the host put there, if it did.
    void takeSlot() {
        if (slotBroken_ || InterlockedCompareExchange(&slot_->state, windowsslot::Idle,
                                                      windowsslot::Waiting) == windowsslot::Waiting)
            return;
        // The host took it: it sets the event once the frame is there.
        const ULONGLONG until = GetTickCount64() + SlotWriteMs;
        for (ULONGLONG now = GetTickCount64(); slot_->state == windowsslot::Writing && now < until;
             now = GetTickCount64())
            WaitForSingleObject(answered_.get(), DWORD(until - now));
        if (slot_->state != windowsslot::Answered) {
            // Half written, or never offered: no frame, and the slot no more.
            slotBroken_ = true;
            messages_.emplace_back();
            return;
        }
        // What came up the pipe before the answer goes before it: a read that has completed
        // runs its routine now.
        while (reading_ && HasOverlappedIoCompleted(&read_) &&
               SleepEx(0, TRUE) == WAIT_IO_COMPLETION) {
        }
        const auto size = std::size_t(slot_->size);
        if (size > windowsslot::FrameRoom)
            messages_.emplace_back();
        else
            messages_.emplace_back(slot_->frame, slot_->frame + size);
        InterlockedExchange(&slot_->state, windowsslot::Idle);
    }

    // Whether receive() would give something without waiting: a message or the channel's end.
    bool somethingToReceive() const { return closed_ || !messages_.empty(); }

    Handle calls_;
    Handle answers_;
    Handle process_;
    Handle job_;
    Handle writeEvent_;
    Handle slotMapping_;
    windowsslot::AnswerSlot* slot_;
    Handle answered_;
    bool slotBroken_ = false;
    OVERLAPPED read_{};
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(hostproto::MaxFrame);
    std::deque<std::vector<std::uint8_t>> messages_;
    hostproto::FrameReader reader_;
    QWinEventNotifier* endNotifier_ = nullptr;
    bool reading_ = false;
    bool aborted_ = false;
    bool receiving_ = false;
    bool closed_ = false;
    bool ended_ = false;
    bool sendable_ = true;
};

} // namespace

std::filesystem::path ChannelToHost::hostProgram(const std::filesystem::path& programDir,
                                                 QString& error) {
    // The library's machine decides; a missing library goes to the 32-bit host, which tells
    // where it was looked for, as for a file that is no DLL, which its loader refuses.
    // The first dqw32.dll of the search that either host makes (link/WindowsLibraryPlaces.h).
    const FoundLibrary library = findLibrary(libraryPlaces(programDir));
    const HostChoice choice = chooseHost(
        library.reached.empty() ? PeImage{} : readPeImage(library.reached), shown(library.shown));
    if (choice.host == HostChoice::Host::None) {
        error = choice.refusal;
        return {};
    }
    std::filesystem::path host =
        programDir / (choice.host == HostChoice::Host::X64 ? Host64FileName : Host32FileName);
    std::error_code failed;
    if (!programDir.is_absolute() || !std::filesystem::is_regular_file(host, failed)) {
        error = QStringLiteral("No se encontró %1, el programa que carga la biblioteca del "
                               "conversor.")
                    .arg(shown(host));
        return {};
    }
    error.clear();
    return host;
}

std::unique_ptr<ChannelToHost> ChannelToHost::start(const std::filesystem::path& program,
                                                    QString& error) {
    auto failed = [&](DWORD code) {
        error = QStringLiteral("No se pudo iniciar %1: %2")
                    .arg(shown(program),
                         QString::fromStdWString(windowsSystemMessage(code, program.native())));
        return nullptr;
    };
    Handle calls, hostCalls, answers, hostAnswers;
    DWORD code = 0;
    if (!makePipe(false, calls, hostCalls, code) || !makePipe(true, answers, hostAnswers, code))
        return failed(code);

    // The answer slot: its memory, zeroed (Idle), and its event, which wakes one wait.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    Handle slotMapping(CreateFileMappingW(INVALID_HANDLE_VALUE, &inheritable, PAGE_READWRITE, 0,
                                          DWORD(sizeof(windowsslot::AnswerSlot)), nullptr));
    Handle answered(CreateEventW(&inheritable, FALSE, FALSE, nullptr));
    if (!slotMapping || !answered)
        return failed(GetLastError());
    auto* slot = static_cast<windowsslot::AnswerSlot*>(
        MapViewOfFile(slotMapping.get(), FILE_MAP_WRITE, 0, 0, sizeof(windowsslot::AnswerSlot)));
    if (slot == nullptr)
        return failed(GetLastError());
    struct Unmap {
        void operator()(windowsslot::AnswerSlot* view) const { UnmapViewOfFile(view); }
    };
    std::unique_ptr<windowsslot::AnswerSlot, Unmap> mapped(slot);

    // Its standard input reads nothing; its output and error are the window's, where it has
    // them.
    Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             OPEN_EXISTING, 0, nullptr));
    Handle output = inheritableStream(STD_OUTPUT_HANDLE);
    Handle errors = inheritableStream(STD_ERROR_HANDLE);
    std::vector<HANDLE> inherited{hostCalls.get(), hostAnswers.get(), slotMapping.get(),
                                  answered.get()};
    for (const Handle* stream : {&input, &output, &errors}) {
        if (*stream)
            inherited.push_back(stream->get());
    }

    // A job that ends the host, and whatever the host starts, when it is ended or when the
    // window's handle to it closes. No system box for an exception in it: its end is told by
    // the window.
    Handle job(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!job || !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                         sizeof limits))
        return failed(GetLastError());

    // Only the handles listed are inherited, whatever else of the window's is inheritable.
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size))
        return failed(GetLastError());
    const bool listed = UpdateProcThreadAttribute(
        attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
        inherited.size() * sizeof(HANDLE), nullptr, nullptr);
    code = GetLastError();

    std::wstring commandLine = quoted(std::filesystem::path(program).make_preferred().native());
    for (const HANDLE end : {hostCalls.get(), hostAnswers.get(), slotMapping.get(), answered.get()})
        commandLine += L' ' + std::to_wstring(reinterpret_cast<std::uintptr_t>(end));

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = output.get();
    startup.StartupInfo.hStdError = errors.get();
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION started{};
    // By its full path as the application's name, so nothing is searched for; without a
    // console window; held until it is in its job.
    const bool created =
        listed && CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                 CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT,
                                 nullptr, nullptr, &startup.StartupInfo, &started);
    if (listed)
        code = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    if (!created)
        return failed(code);
    Handle process(started.hProcess);
    Handle thread(started.hThread);
    if (!AssignProcessToJobObject(job.get(), process.get())) {
        code = GetLastError();
        TerminateProcess(process.get(), EndedByWindow);
        return failed(code);
    }
    ResumeThread(thread.get());
    error.clear();
    return std::make_unique<WindowsChannelToHost>(
        std::move(calls), std::move(answers), std::move(process), std::move(job),
        std::move(slotMapping), mapped.release(), std::move(answered));
}
