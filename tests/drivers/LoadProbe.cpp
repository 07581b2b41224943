// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// Loads the driver library in a process of its own, whose start-up environment the test sets,
// as the dynamic loader reads it only when a process starts:
//
//     load-probe program DIR     prepares the process as the program does, then loads the
//                                driver as the program does, DIR being the program's folder
//     load-probe unprepared DIR  loads it the same way without preparing the process first
//     load-probe loader          lets the dynamic loader alone choose, by the bare name
//
// It prints "library-path: <LD_LIBRARY_PATH or (unset)>", "relative-folder: <the first folder
// of the loader's search read against the current one, or (none)>", then "loaded: <file>" or
// "refused: <why>", then, once loaded, "reports: yes" or "reports: no" (whether the library hands
// its reports over), then "open: <file>" for every copy of the library the process holds.
// Where LP_PROBE_STARTS names a file, each start of the process appends a line to it.
#include "board/LoadedDriver.h"
#include "link/PlatformLibrary.h"

#include <QByteArray>
#include <QFile>

#include <dlfcn.h>
#include <link.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

void countStart() {
    if (const char* starts = std::getenv("LP_PROBE_STARTS")) {
        if (FILE* file = std::fopen(starts, "a")) {
            std::fputs("start\n", file);
            std::fclose(file);
        }
    }
}

std::string firstRelativeFolder() {
    void* self = dlopen(nullptr, RTLD_NOW);
    Dl_serinfo size{};
    if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) != 0)
        return "(unknown)";
    std::vector<std::max_align_t> storage(size.dls_size / sizeof(std::max_align_t) + 1);
    auto* info = reinterpret_cast<Dl_serinfo*>(storage.data());
    *info = size;
    std::string found = "(none)";
    if (dlinfo(self, RTLD_DI_SERINFO, info) == 0) {
        for (unsigned i = 0; i < info->dls_cnt; ++i) {
            if (info->dls_serpath[i].dls_name[0] != '/') {
                found = info->dls_serpath[i].dls_name;
                break;
            }
        }
    }
    dlclose(self);
    return found;
}

int printOpenCopy(dl_phdr_info* info, size_t, void*) {
    const std::string_view name(info->dlpi_name);
    if (name == "libdqw32.so" || name.ends_with("/libdqw32.so"))
        std::printf("open: %s\n", info->dlpi_name);
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    countStart();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "program")
        PlatformLibrary::prepareProcess(argv);
    const char* libraryPath = std::getenv("LD_LIBRARY_PATH");
    std::printf("library-path: %s\n", libraryPath != nullptr ? libraryPath : "(unset)");
    std::printf("relative-folder: %s\n", firstRelativeFolder().c_str());

    std::unique_ptr<LoadedDriver> driver;
    void* alone = nullptr;
    if ((mode == "program" || mode == "unprepared") && argc > 2) {
        QString error;
        driver = LoadedDriver::load(std::filesystem::path(argv[2]), error);
        if (driver) {
            std::printf("loaded: %s\n", QFile::encodeName(driver->fileName()).constData());
            std::printf("reports: %s\n", driver->handsOverReports() ? "yes" : "no");
        } else
            std::printf("refused: %s\n", error.toUtf8().constData());
    } else if (mode == "loader") {
        alone = dlopen("libdqw32.so", RTLD_NOW | RTLD_LOCAL);
        link_map* map = nullptr;
        if (alone != nullptr && dlinfo(alone, RTLD_DI_LINKMAP, &map) == 0)
            std::printf("loaded: %s\n", map->l_name);
        else
            std::printf("refused: %s\n", dlerror());
    } else {
        std::fprintf(stderr, "usage: load-probe program DIR | unprepared DIR | loader\n");
        return 2;
    }
    dl_iterate_phdr(printOpenCopy, nullptr);
    if (alone != nullptr)
        dlclose(alone);
    return 0;
}
