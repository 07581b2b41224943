// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "link/BoundEntryPoints.h"

namespace {

// The bytes an entry point's arguments take on a 32-bit stack, each rounded up to 4: the N of
// a __stdcall name decorated as "name@N". Taken from the declaration in dqw32.h, so that it
// cannot drift from it.
template <typename Result, typename... Arguments>
constexpr int argumentBytes(Result(DQ_CALL*)(Arguments...)) {
    return (0 + ... + int((sizeof(Arguments) + 3) / 4 * 4));
}

// The names an entry point's lookup could not use.
struct Unusable {
    std::string missing;
    std::string notCode;
    int notCodeCount = 0;
};

void noteName(std::string& list, const char* name) {
    if (!list.empty())
        list += ", ";
    list += name;
}

// Resolves one entry point into `slot`, or notes its name as missing (unless `optional`) or as
// naming no code.
template <typename Function>
void resolveInto(const PlatformLibrary& library, const char* name, Function& slot,
                 Unusable& unusable, bool optional = false) {
    const PlatformLibrary::EntryPoint entry =
        library.symbol(name, argumentBytes(static_cast<Function>(nullptr)));
    slot = nullptr;
    if (entry == nullptr) {
        if (!optional)
            noteName(unusable.missing, name);
    } else if (!library.isCode(entry)) {
        noteName(unusable.notCode, name);
        ++unusable.notCodeCount;
    } else {
        slot = reinterpret_cast<Function>(entry);
    }
}

} // namespace

bool BoundEntryPoints::bind(const PlatformLibrary& library, std::string& error) {
    Unusable unusable;
    resolveInto(library, "dqDeclareRevision", declareRevision, unusable);
    resolveInto(library, "dqErrHandling", errHandling, unusable);
    resolveInto(library, "dqGetConfig", getConfig, unusable);
    resolveInto(library, "dqAIn", aIn, unusable);
    resolveInto(library, "dqAIn32", aIn32, unusable);
    resolveInto(library, "dqAOut", aOut, unusable);
    resolveInto(library, "dqVIn", vIn, unusable);
    resolveInto(library, "dqSetTrigger", setTrigger, unusable);
    resolveInto(library, "dqDaqSetTrigger", daqSetTrigger, unusable);
    resolveInto(library, "dqDisableEvent", disableEvent, unusable);
    if (!unusable.missing.empty()) {
        error = "La biblioteca del conversor " + library.path() + " no tiene el punto de entrada " +
                unusable.missing + ".";
        return false;
    }
    resolveInto(library, "dqSetReportHandler", setReportHandler, unusable, true);
    if (unusable.notCodeCount > 0) {
        setReportHandler = nullptr; // nothing may call into a library that is refused
        error = "La biblioteca del conversor " + library.path() + " no se pudo cargar: " +
                (unusable.notCodeCount == 1
                     ? "el punto de entrada " + unusable.notCode + " no es código ejecutable"
                     : "los puntos de entrada " + unusable.notCode + " no son código ejecutable");
        return false;
    }
    error.clear();
    return true;
}
