// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

// Each entry point's call as it travels between the window and the board host, declared once
// for both ends: the window encodes its arguments and takes its answer from here, and the host
// calls the bound entry point from here, so that the two cannot drift apart.
//
// A call is declared by its Entry code and the BoundEntryPoints slot the host calls; the slot's
// type, dqw32.h's declaration, gives the rest. Its arguments travel in their order, one word
// each (Protocol.h's Call, the unused ones zero): a whole number as its bits, a float as its IEEE
// bits, and the by-reference argument as the value it points to, which the entry point starts
// from. Its answer is the entry point's status and, for an entry point that writes through its
// by-reference argument, what it wrote there (its Written type), in the same form; zero for
// one that writes nothing.

#include "link/BoundEntryPoints.h"
#include "link/Protocol.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

namespace hostproto {

using ArgumentWords = decltype(Call::arguments);

namespace wire {

// One argument's word, whichever side it is read on.
template <typename Value> std::uint32_t wordOf(Value value) noexcept {
    static_assert(std::is_same_v<Value, std::int32_t> || std::is_same_v<Value, float>,
                  "an argument travels as one word: a 32-bit whole number or a float");
    return std::bit_cast<std::uint32_t>(value);
}

template <typename Value> Value valueOf(std::uint32_t word) noexcept {
    return std::bit_cast<Value>(word);
}

// An argument as the host passes it: a value as it came, or the by-reference argument, which
// points at a value of the host's own that starts as the window's and is sent back.
template <typename Argument> struct Held {
    explicit Held(std::uint32_t word) : value(valueOf<Argument>(word)) {}
    Argument argument() const { return value; }
    std::uint32_t written() const { return 0; }
    Argument value;
};
template <typename Value> struct Held<Value*> {
    explicit Held(std::uint32_t word) : value(valueOf<Value>(word)) {}
    Value* argument() { return &value; }
    std::uint32_t written() const { return wordOf(value); }
    Value value;
};

// What an entry point writes through its by-reference argument, or void where it has none.
template <typename... Arguments> struct WrittenOf { using Type = void; };
template <typename First, typename... Rest> struct WrittenOf<First, Rest...> {
    using Type = std::conditional_t<std::is_pointer_v<First>, std::remove_pointer_t<First>,
                                    typename WrittenOf<Rest...>::Type>;
};

template <typename Function> struct Form;

template <typename... Arguments> struct Form<std::int32_t(DQ_CALL*)(Arguments...)> {
    static_assert(sizeof...(Arguments) <= MaxArguments);
    static_assert((0 + ... + int(std::is_pointer_v<Arguments>)) <= 1,
                  "an answer carries one written value at most");
    using Function = std::int32_t(DQ_CALL*)(Arguments...);
    using Written = typename WrittenOf<Arguments...>::Type;

    // The window's side: the arguments as they travel, a by-reference one as what it points to.
    static ArgumentWords words(Arguments... arguments) noexcept {
        return {argumentWord(arguments)...};
    }
    // The window's side: what the answer says the entry point wrote, into the by-reference
    // argument the call was given.
    static void takeWritten(const Answer& answer, Arguments... arguments) noexcept {
        (store(answer.written, arguments), ...);
    }
    // The host's side: `function` called with the call's arguments.
    static Answer answerBy(Function function, const Call& call) {
        return answerWith(function, call, std::index_sequence_for<Arguments...>{});
    }

private:
    template <typename Value> static std::uint32_t argumentWord(Value value) noexcept {
        if constexpr (std::is_pointer_v<Value>)
            return wordOf(*value);
        else
            return wordOf(value);
    }
    template <typename Value> static void store(std::uint32_t written, Value value) noexcept {
        if constexpr (std::is_pointer_v<Value>)
            *value = valueOf<std::remove_pointer_t<Value>>(written);
    }
    template <std::size_t... I>
    static Answer answerWith(Function function, const Call& call, std::index_sequence<I...>) {
        std::tuple<Held<Arguments>...> held{Held<Arguments>(call.arguments[I])...};
        const std::int32_t status = function(std::get<I>(held).argument()...);
        return Answer{call.id, status, (0U | ... | std::get<I>(held).written())};
    }
};

} // namespace wire

// One entry point's call: its code, the slot the host calls, and its wire form from the slot's
// type.
template <Entry Code, auto Slot>
struct EntryCall
    : wire::Form<std::remove_cvref_t<decltype(std::declval<BoundEntryPoints>().*Slot)>> {
    static constexpr Entry entry = Code;
    static constexpr auto slot = Slot;
    static Answer answer(const BoundEntryPoints& bound, const Call& call) {
        return EntryCall::answerBy(bound.*Slot, call);
    }
};

// The ten calls, in Entry's order.
using EntryCalls = std::tuple<EntryCall<Entry::DeclareRevision, &BoundEntryPoints::declareRevision>,
                              EntryCall<Entry::ErrHandling, &BoundEntryPoints::errHandling>,
                              EntryCall<Entry::GetConfig, &BoundEntryPoints::getConfig>,
                              EntryCall<Entry::AIn, &BoundEntryPoints::aIn>,
                              EntryCall<Entry::AIn32, &BoundEntryPoints::aIn32>,
                              EntryCall<Entry::AOut, &BoundEntryPoints::aOut>,
                              EntryCall<Entry::VIn, &BoundEntryPoints::vIn>,
                              EntryCall<Entry::SetTrigger, &BoundEntryPoints::setTrigger>,
                              EntryCall<Entry::DaqSetTrigger, &BoundEntryPoints::daqSetTrigger>,
                              EntryCall<Entry::DisableEvent, &BoundEntryPoints::disableEvent>>;
static_assert(std::tuple_size_v<EntryCalls> == EntryCount);

template <Entry Code> using CallOf = std::tuple_element_t<std::size_t(Code), EntryCalls>;

namespace wire {
template <std::size_t... I> constexpr bool inEntryOrder(std::index_sequence<I...>) {
    return ((std::size_t(std::tuple_element_t<I, EntryCalls>::entry) == I) && ...);
}
} // namespace wire
static_assert(wire::inEntryOrder(std::make_index_sequence<EntryCount>{}),
              "each call stands at its Entry code");

// The host's side of any call: the entry point it names, called. An entry no call declares
// (decode() lets none through) is answered with status 0 and nothing written.
inline Answer answerCall(const BoundEntryPoints& bound, const Call& call) {
    using Answering = Answer (*)(const BoundEntryPoints&, const Call&);
    constexpr auto table = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Answering, EntryCount>{&std::tuple_element_t<I, EntryCalls>::answer...};
    }
    (std::make_index_sequence<EntryCount>{});
    const auto at = std::size_t(call.entry);
    return at < EntryCount ? table[at](bound, call) : Answer{call.id, 0, 0};
}

} // namespace hostproto
