// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// A stand-in for the board host that does what each frame's text asks, for the tests of how the
// window starts a host and talks to it on Windows:
//   echo:TEXT     sends the frame back            burst:N    sends N frames, one write each
//   answer:TEXT   sends a frame of the Answer kind, its payload that kind's byte and TEXT,
//                 which may go to the window's answer slot
//   slot-half     takes the answer slot once the window offers it, and writes nothing more
//   handle:N      answers "inherited" when the handle N is a signalled object here, else "not"
//   stdin         answers "empty" when standard input gives nothing
//   long          sends a prefix announcing more than a frame may hold
//   half          sends half a frame, then ends   cut        half a frame, then silence
//   glued         two frames in one write         empty      an empty write
//   orphan:N      starts a child of its own that holds the channel, sends "child PID", and
//                 ends with status N              ctrl       sends Ctrl+C and Ctrl+Break to
//                 every process of its console, then answers "sent"
// Started as "probe-host child" it waits for ever.
//   null, seh     a write through a null pointer, an SEH exception
//   exit:N        ends with status N              hang       never answers again
#include "host/ChannelToWindow.h"
#include "link/Protocol.h"
#include "link/WindowsAnswerSlot.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

namespace {

std::vector<std::uint8_t> frameOf(const std::string& text) {
    std::vector<std::uint8_t> frame(4 + text.size());
    const auto size = std::uint32_t(text.size());
    for (int i = 0; i < 4; ++i)
        frame[std::size_t(i)] = std::uint8_t(size >> (8 * i));
    std::memcpy(frame.data() + 4, text.data(), text.size());
    return frame;
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// A child that holds the host's end of the answers, as a process the library starts could.
DWORD startChild(const char* answers) {
    const auto handle = reinterpret_cast<HANDLE>(std::strtoull(answers, nullptr, 10));
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine = L"probe-host child";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(self, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &started))
        return 0;
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return started.dwProcessId;
}

// Takes the answer slot, named by its handle, as soon as the window offers it: true once taken.
bool takeSlot(const char* mapping) {
    const auto handle = reinterpret_cast<HANDLE>(std::strtoull(mapping, nullptr, 10));
    auto* slot = static_cast<windowsslot::AnswerSlot*>(
        MapViewOfFile(handle, FILE_MAP_WRITE, 0, 0, sizeof(windowsslot::AnswerSlot)));
    for (int i = 0; slot != nullptr && i < 20000; ++i) {
        if (InterlockedCompareExchange(&slot->state, windowsslot::Writing, windowsslot::Waiting) ==
            windowsslot::Waiting)
            return true;
        Sleep(1);
    }
    return false;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc == 2 && std::strcmp(argv[1], "child") == 0)
        Sleep(INFINITE);
    const auto channel = ChannelToWindow::fromCommandLine(argc, argv);
    if (!channel)
        return 2;
    std::vector<std::uint8_t> frame;
    while (channel->receive(frame)) {
        const std::string text(frame.begin() + 4, frame.end());
        std::vector<std::uint8_t> out;
        if (startsWith(text, "echo:")) {
            out = frame;
        } else if (startsWith(text, "answer:")) {
            out = frameOf(char(hostproto::Kind::Answer) + text.substr(7));
        } else if (text == "slot-half") {
            if (takeSlot(argv[3]))
                Sleep(INFINITE);
            return 5;
        } else if (startsWith(text, "burst:")) {
            for (int i = 0, n = std::atoi(text.c_str() + 6); i < n; ++i) {
                const auto one = frameOf("frame " + std::to_string(i));
                channel->send(one.data(), one.size());
            }
        } else if (startsWith(text, "handle:")) {
            const auto handle =
                reinterpret_cast<HANDLE>(std::strtoull(text.c_str() + 7, nullptr, 10));
            out = frameOf(WaitForSingleObject(handle, 0) == WAIT_OBJECT_0 ? "inherited" : "not");
        } else if (text == "stdin") {
            char byte = 0;
            DWORD got = 0;
            const BOOL read = ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr);
            out = frameOf(!read || got == 0 ? "empty" : "byte");
        } else if (text == "long") {
            out = frameOf("");
            out[3] = 0x7f;
        } else if (text == "half") {
            out = frameOf("a frame cut short");
            out.resize(out.size() / 2);
            channel->send(out.data(), out.size());
            return 0;
        } else if (text == "cut") {
            out = frameOf("a frame cut short");
            out.resize(out.size() / 2);
            channel->send(out.data(), out.size());
            Sleep(INFINITE);
        } else if (text == "glued") {
            out = frameOf("one");
            const auto two = frameOf("two");
            out.insert(out.end(), two.begin(), two.end());
        } else if (text == "empty") {
            channel->send(out.data(), 0);
        } else if (startsWith(text, "orphan:")) {
            const auto told = frameOf("child " + std::to_string(startChild(argv[2])));
            channel->send(told.data(), told.size());
            return std::atoi(text.c_str() + 7);
        } else if (text == "ctrl") {
            GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
            GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0);
            out = frameOf("sent");
        } else if (text == "null") {
            *static_cast<volatile int*>(nullptr) = 1;
        } else if (text == "seh") {
            RaiseException(0xE0000042, 0, 0, nullptr);
        } else if (startsWith(text, "exit:")) {
            return std::atoi(text.c_str() + 5);
        } else if (text == "hang") {
            Sleep(INFINITE);
        }
        if (!out.empty() && !channel->send(out.data(), out.size()))
            return 4;
    }
    return 0;
}
