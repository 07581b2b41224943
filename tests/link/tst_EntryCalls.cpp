// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// Each call as both ends read its one declaration: the window's arguments reach the library's
// entry point as they were given, in their order, and what it wrote comes back to the window.
#include "link/EntryCalls.h"

#include <QtTest>

#include <type_traits>
#include <vector>

namespace {

using Words = std::vector<std::uint32_t>;

// What the stand-in entry point was given, and what it writes and answers.
Words given;
std::uint32_t toWrite = 0;
constexpr std::int32_t Status = -42;

template <typename Value> std::uint32_t seen(Value value) {
    if constexpr (std::is_pointer_v<Value>) {
        const std::uint32_t word = hostproto::wire::wordOf(*value);
        *value = hostproto::wire::valueOf<std::remove_pointer_t<Value>>(toWrite);
        return word;
    } else {
        return hostproto::wire::wordOf(value);
    }
}

template <typename... Arguments> std::int32_t DQ_CALL standIn(Arguments... arguments) {
    given = {seen(arguments)...};
    return Status;
}

template <typename... Arguments> void bindStandIn(std::int32_t(DQ_CALL*& slot)(Arguments...)) {
    slot = &standIn<Arguments...>;
}

// The value the window gives as the argument at `at`, told apart from the others by where it
// stands.
template <typename Value> Value sample(std::size_t at) {
    if constexpr (std::is_same_v<Value, float>)
        return 0.25f + float(at);
    else
        return -1000 - Value(at);
}

// The argument as the window passes it: a value, or for the by-reference one its address.
template <typename Argument, typename Value> Argument passed(Value& value) {
    if constexpr (std::is_pointer_v<Argument>)
        return &value;
    else
        return value;
}

// The call through both ends: the window's words, the frames both ways, the host's call, and
// the answer back into the window's by-reference argument.
template <typename Call, typename... Arguments, std::size_t... I>
void roundTrip(const BoundEntryPoints& bound, std::index_sequence<I...>) {
    std::tuple<std::remove_pointer_t<Arguments>...> values{
        sample<std::remove_pointer_t<Arguments>>(I)...};
    const Words expected{hostproto::wire::wordOf(std::get<I>(values))...};
    const std::tuple<Arguments...> arguments{passed<Arguments>(std::get<I>(values))...};
    const auto sent = hostproto::decode(
        hostproto::encode(hostproto::Call{9, Call::entry, Call::words(std::get<I>(arguments)...)}));
    QVERIFY(sent);
    const auto& call = std::get<hostproto::Call>(*sent);
    Words padded = expected;
    padded.resize(hostproto::MaxArguments, 0);
    QCOMPARE(Words(call.arguments.begin(), call.arguments.end()), padded);

    given.clear();
    const auto back = hostproto::decode(hostproto::encode(hostproto::answerCall(bound, call)));
    QVERIFY(back);
    QCOMPARE(given, expected);
    const auto& answer = std::get<hostproto::Answer>(*back);
    QCOMPARE(answer.id, 9U);
    QCOMPARE(answer.status, Status);
    constexpr bool writes = (std::is_pointer_v<Arguments> || ...);
    QCOMPARE(answer.written, writes ? toWrite : 0U);

    Call::takeWritten(answer, std::get<I>(arguments)...);
    const Words after{hostproto::wire::wordOf(std::get<I>(values))...};
    QCOMPARE(after, (Words{(std::is_pointer_v<Arguments> ? toWrite : expected[I])...}));
}

template <typename Call, typename... Arguments>
void roundTrip(const BoundEntryPoints& bound, std::int32_t(DQ_CALL*)(Arguments...)) {
    roundTrip<Call, Arguments...>(bound, std::index_sequence_for<Arguments...>{});
}

} // namespace

class tst_EntryCalls : public QObject {
    Q_OBJECT

private slots:
    void everyCallArrivesAsGivenAndItsAnswerComesBack();
    void theWordsOfACallAreItsArgumentsInOrder();
};

void tst_EntryCalls::everyCallArrivesAsGivenAndItsAnswerComesBack() {
    BoundEntryPoints bound;
    const auto each = [&]<std::size_t... I>(std::index_sequence<I...>) {
        (bindStandIn(bound.*std::tuple_element_t<I, hostproto::EntryCalls>::slot), ...);
        // The first call that fails is the one told.
        ((QTest::currentTestFailed()
              ? void()
              : roundTrip<std::tuple_element_t<I, hostproto::EntryCalls>>(
                    bound, bound.*std::tuple_element_t<I, hostproto::EntryCalls>::slot)),
         ...);
    };
    for (const std::uint32_t written : {0x40200000U, 0xfffffff9U}) {
        toWrite = written;
        each(std::make_index_sequence<hostproto::EntryCount>{});
        if (QTest::currentTestFailed())
            return;
    }
}

void tst_EntryCalls::theWordsOfACallAreItsArgumentsInOrder() {
    using hostproto::Entry;
    static_assert(std::is_same_v<hostproto::CallOf<Entry::VIn>::Written, float>);
    static_assert(std::is_same_v<hostproto::CallOf<Entry::AIn32>::Written, std::int32_t>);
    static_assert(std::is_same_v<hostproto::CallOf<Entry::AOut>::Written, void>);
    float volts = 1.5f;
    QCOMPARE(hostproto::CallOf<Entry::VIn>::words(1, -2, 3, &volts, 4),
             (hostproto::ArgumentWords{1, 0xfffffffe, 3, 0x3fc00000, 4}));
    QCOMPARE(hostproto::CallOf<Entry::DaqSetTrigger>::words(1, 2, 3, 4, 5, 6, -2.0f, 0.5f, 9),
             (hostproto::ArgumentWords{1, 2, 3, 4, 5, 6, 0xc0000000, 0x3f000000, 9}));
    std::int32_t value = -7;
    QCOMPARE(hostproto::CallOf<Entry::GetConfig>::words(2, 0, 0, 7, &value),
             (hostproto::ArgumentWords{2, 0, 0, 7, 0xfffffff9}));
}

QTEST_GUILESS_MAIN(tst_EntryCalls)
#include "tst_EntryCalls.moc"
