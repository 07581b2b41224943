// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/HostLibrary.h"

#include <bit>
#include <utility>

namespace {

// The bytes an entry point's arguments take on a 32-bit stack, each rounded up to 4: the N of
// a __stdcall name decorated as "name@N", from the declaration in dqw32.h.
template <typename Result, typename... Arguments>
constexpr int argumentBytes(Result(DQ_CALL*)(Arguments...)) {
    // The sizes are this build's own: a 2-byte argument counts (2 + 3) / 4 * 4 = 4, an 8-byte one
    // 8, and an empty list gives the leading 0.
    return (0 + ... + int((sizeof(Arguments) + 3) / 4 * 4));
}

// What an entry point's name resolved to that the host cannot call.
struct Unusable {
    // Names joined with ", ", kept apart from those in notCode because load words the two failures
    // differently.
    std::string missing;
    std::string notCode;
    // Chooses between the singular and the plural wording of the message, which the joined text
    // alone does not tell.
    int notCodeCount = 0;
};

void noteName(std::string& list, const char* name) {
    if (!list.empty())
        list += ", ";
    list += name;
}

// Resolves one entry point into `slot`, or notes its name as missing or as naming no code.
template <typename Function>
void resolveInto(const PlatformLibrary& library, const char* name, Function& slot,
                 Unusable& unusable) {
    // The null pointer is never called: it only lets argumentBytes deduce the parameter types, so
    // the size asked for comes from the same type the slot is called through.
    const PlatformLibrary::EntryPoint entry =
        library.symbol(name, argumentBytes(static_cast<Function>(nullptr)));
    slot = reinterpret_cast<Function>(entry);
    if (entry == nullptr) {
        noteName(unusable.missing, name);
    } else if (!library.isCode(entry)) {
        noteName(unusable.notCode, name);
        ++unusable.notCodeCount;
        // A slot is left either null or pointing at code; for a missing name the cast above has
        // already made it null.
        slot = nullptr;
    }
}

// Keeps all 32 bits and changes only how they are read: 0xffffffff becomes -1, and asWord turns it
// back.
std::int32_t asInt(std::uint32_t word) {
    return std::bit_cast<std::int32_t>(word);
}

std::uint32_t asWord(std::int32_t value) {
    return std::bit_cast<std::uint32_t>(value);
}

} // namespace

std::unique_ptr<HostLibrary> HostLibrary::load(const std::filesystem::path& programDir,
                                               std::string& error) {
    std::unique_ptr<PlatformLibrary> opened = PlatformLibrary::open(programDir, error);
    if (opened == nullptr)
        return nullptr;
    std::unique_ptr<HostLibrary> host(new HostLibrary);
    // The host owns the library before anything is resolved, so the pointers taken from it and the
    // library itself live in one object.
    host->library_ = std::move(opened);
    const PlatformLibrary& library = *host->library_;

    Unusable unusable;
    resolveInto(library, "dqDeclareRevision", host->declareRevision_, unusable);
    resolveInto(library, "dqErrHandling", host->errHandling_, unusable);
    resolveInto(library, "dqGetConfig", host->getConfig_, unusable);
    resolveInto(library, "dqAIn", host->aIn_, unusable);
    resolveInto(library, "dqAIn32", host->aIn32_, unusable);
    resolveInto(library, "dqAOut", host->aOut_, unusable);
    resolveInto(library, "dqVIn", host->vIn_, unusable);
    resolveInto(library, "dqSetTrigger", host->setTrigger_, unusable);
    resolveInto(library, "dqDaqSetTrigger", host->daqSetTrigger_, unusable);
    resolveInto(library, "dqDisableEvent", host->disableEvent_, unusable);
    // Looked at only after every required name has been tried, so one message lists all that are
    // missing. Missing names win: if others resolve to data as well, those are not told here.
    if (!unusable.missing.empty()) {
        error = "La biblioteca del conversor " + library.path() + " no tiene el punto de entrada " +
                unusable.missing + ".";
        return nullptr;
    }
    // Optional: a library without it reports on its own, as the closed driver does.
    const PlatformLibrary::EntryPoint reportHandler = library.symbol(
        "dqSetReportHandler", argumentBytes(static_cast<decltype(&::dqSetReportHandler)>(nullptr)));
    // Null is accepted here, unlike for the names above; only a name that is present but is no
    // code makes the load fail.
    if (reportHandler != nullptr && !library.isCode(reportHandler)) {
        noteName(unusable.notCode, "dqSetReportHandler");
        ++unusable.notCodeCount;
    }
    // A name that resolves to data would crash the host at its first call.
    if (unusable.notCodeCount > 0) {
        error = "La biblioteca del conversor " + library.path() + " no se pudo cargar: " +
                (unusable.notCodeCount == 1
                     ? "el punto de entrada " + unusable.notCode + " no es código ejecutable"
                     : "los puntos de entrada " + unusable.notCode + " no son código ejecutable");
        return nullptr;
    }
    // Stored after the check above, so the destructor and setReportHandler never call through an
    // address that was found not to be code.
    host->setReportHandler_ = reinterpret_cast<decltype(&::dqSetReportHandler)>(reportHandler);
    // On success the caller finds no text left from before.
    error.clear();
    return host;
}

HostLibrary::~HostLibrary() {
    // The body runs before the members are destroyed, so library_ is still held while this call
    // goes into it.
    if (setReportHandler_ != nullptr)
        setReportHandler_(nullptr, nullptr);
}

void HostLibrary::setReportHandler(DqReportHandler handler) {
    // Without the optional entry point the handler is dropped silently and the library goes on
    // reporting by itself.
    if (setReportHandler_ != nullptr)
        setReportHandler_(handler, nullptr);
}

// Turns the call's 32-bit words into typed arguments by position and calls the bound entry point.
// A by-reference argument is a local that starts with the word the window sent; whatever it holds
// afterwards goes back in `written`, so a library that leaves it alone returns the sent value. The
// call's id is copied so that the answer can be matched to it.
hostproto::Answer HostLibrary::answer(const hostproto::Call& call) const {
    using hostproto::Entry;
    const auto& a = call.arguments;
    const auto i = [&a](std::size_t n) { return asInt(a[n]); };
    const auto f = [&a](std::size_t n) { return hostproto::bitsFloat(a[n]); };
    // `written` stays 0 for the entry points that have no by-reference argument.
    hostproto::Answer answer{call.id, 0, 0};
    switch (call.entry) {
    case Entry::DeclareRevision: {
        float revision = f(0);
        answer.status = declareRevision_(&revision);
        answer.written = hostproto::floatBits(revision);
        break;
    }
    case Entry::ErrHandling:
        answer.status = errHandling_(i(0), i(1));
        break;
    case Entry::GetConfig: {
        // The by-reference argument is the last word here, after the four plain ones.
        std::int32_t value = i(4);
        answer.status = getConfig_(i(0), i(1), i(2), i(3), &value);
        answer.written = asWord(value);
        break;
    }
    case Entry::AIn: {
        std::int32_t value = i(3);
        answer.status = aIn_(i(0), i(1), i(2), &value);
        answer.written = asWord(value);
        break;
    }
    case Entry::AIn32: {
        std::int32_t value = i(3);
        // Word 3 is the by-reference argument but not the last one: word 4 follows it by value, as
        // in VIn.
        answer.status = aIn32_(i(0), i(1), i(2), &value, i(4));
        answer.written = asWord(value);
        break;
    }
    case Entry::AOut:
        answer.status = aOut_(i(0), i(1), i(2), i(3));
        break;
    case Entry::VIn: {
        float volts = f(3);
        answer.status = vIn_(i(0), i(1), i(2), &volts, i(4));
        answer.written = hostproto::floatBits(volts);
        break;
    }
    case Entry::SetTrigger:
        answer.status = setTrigger_(i(0), i(1), i(2), i(3));
        break;
    case Entry::DaqSetTrigger:
        // Words 6 and 7 carry float bits and must go through f; i would pass their bit pattern as
        // an integer and the compiler would convert it without an error.
        answer.status = daqSetTrigger_(i(0), i(1), i(2), i(3), i(4), i(5), f(6), f(7), i(8));
        break;
    case Entry::DisableEvent:
        answer.status = disableEvent_(i(0), i(1));
        break;
    }
    return answer;
}
