// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "SimBoard.h"
#include "SimConfig.h"
#include "SimTrace.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <cmath>
#include <map>
#include <sstream>

using namespace dqsim;

// Checks a simulated measurement board from the text of its settings to its answers. The parser
// tests cover single values; the configuration tests pass a map of variables through configFrom
// into a SimConfig; the board tests build a SimBoard from such a configuration and compare
// statuses, readings and the text left in a string stream; the last group covers the lines
// SimTrace writes. Data-driven tests keep inputs and expected values in a _data slot, and the slot
// of the same base name fetches them by column name. The types declared here are metatypes because
// Qt Test stores and fetches column values through the meta-type system.
Q_DECLARE_METATYPE(std::optional<int32_t>)
Q_DECLARE_METATYPE(std::optional<std::vector<int32_t>>)
Q_DECLARE_METATYPE(std::optional<std::vector<float>>)
Q_DECLARE_METATYPE(std::vector<float>)
Q_DECLARE_METATYPE(std::vector<TraceValue>)

namespace {

using Env = std::map<std::string, std::string>;

// Feeds readSimConfig from a map instead of the process environment, so a test sees only the
// variables it lists. The pointers handed out point into the map's own strings; a map written
// inline in the call lives until the whole expression ends, which covers the read.
SimConfig configFrom(const Env& env, std::ostream& diag) {
    return readSimConfig(
        [&](const char* name) {
            const auto it = env.find(name);
            // Null stands for an unset variable and "" for one that is set but empty. The two must
            // stay apart: an empty DQSIM_EVENTS means no events at all, while an unset one keeps
            // the default list.
            return it != env.end() ? it->second.c_str() : nullptr;
        },
        diag);
}

// Calls one of the board's entry points by name with integer arguments in call order; by-ref
// slots take no argument. The float arguments of dqDaqSetTrigger are fixed at 0.0 and 0.1.
int32_t call(SimBoard& board, const QString& entry, const QList<int>& a) {
    // Both outputs are thrown away, because callers of this helper compare the returned status
    // alone.
    int32_t value = 0;
    float volts = 0;
    // The list must hold at least as many numbers as the chosen branch indexes: four for
    // dqGetConfig, two for dqErrHandling. Nothing here checks its length.
    if (entry == "dqErrHandling")
        return board.dqErrHandling(a[0], a[1]);
    if (entry == "dqGetConfig")
        return board.dqGetConfig(a[0], a[1], a[2], a[3], value);
    if (entry == "dqAIn")
        return board.dqAIn(a[0], a[1], a[2], value);
    if (entry == "dqAIn32")
        return board.dqAIn32(a[0], a[1], a[2], value, 0);
    if (entry == "dqAOut")
        return board.dqAOut(a[0], a[1], a[2], 0);
    if (entry == "dqVIn")
        return board.dqVIn(a[0], a[1], a[2], volts, 0);
    if (entry == "dqSetTrigger")
        return board.dqSetTrigger(a[0], a[1], 0, 0);
    // The second number lands in the sixth argument, just before the two fixed floats; the
    // arguments in between are constants.
    if (entry == "dqDaqSetTrigger")
        return board.dqDaqSetTrigger(a[0], 0, 2, 0, 0, a[1], 0.0f, 0.1f, 0);
    if (entry == "dqDisableEvent")
        return board.dqDisableEvent(a[0], a[1]);
    // Ends the whole run, so a misspelt entry name in a data row cannot pass for a status. As
    // qFatal does not return, no value is needed after it.
    qFatal("no entry point %s", qPrintable(entry));
}

// The program's side of dqSetReportHandler: every text handed over, in order.
void DQ_CALL collect(const char* text, void* context) {
    // The context is the address of the vector that the test registered together with this
    // function, so that vector has to outlive the hand-over. push_back builds a std::string from
    // the text, and the characters need not stay valid after the call.
    static_cast<std::vector<std::string>*>(context)->push_back(text);
}

// Counts line ends, not lines: "a\nb" gives 1. Tests use it to check how many messages were
// written without fixing their wording.
int lineCount(const std::string& text) {
    return int(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

// Qt Test runs each private slot as a test, except the _data ones, which it calls first to fill
// the rows for their partner. The class has no fields, and each test makes its own stream and
// board, so tests can run alone or in another order.
class tst_SimCore : public QObject {
    Q_OBJECT

private slots:
    void parseInt_data();
    void parseInt();
    void parseIntList_data();
    void parseIntList();
    void parseSignal_data();
    void parseSignal();

    void unsetVariablesKeepTheDefaults();
    void readsEveryVariable();
    void malformedValueKeepsTheDefault_data();
    void malformedValueKeepsTheDefault();
    void numbersIgnoreTheLocale();

    void scriptedSignalIsReadExactly_data();
    void scriptedSignalIsReadExactly();
    void demoSignalLooksLikeAConverterReading_data();
    void demoSignalLooksLikeAConverterReading();
    void rawCountIsOnTheConverterScale();
    void failAfterCountsOnlySuccessfulReadings();
    void readDelaysComeInTurnTheLastForEver();
    void refusesWhatTheBoardDoesNotHave_data();
    void refusesWhatTheBoardDoesNotHave();
    void configItemsComeFromTheEnvironment_data();
    void configItemsComeFromTheEnvironment();
    void errHandlingReturnsTheConfiguredStatus();
    void reportsRefusalsUnlessSilenced();
    void reportsReachTheProgramsHandlerToo();
    void failedReadingSaysTheBoardWasSetToFail();
    void failedReadingWhileSilencedIsToldOnceReportingResumes();

    void traceLineFormat_data();
    void traceLineFormat();
    void traceAppendsWholeLinesAtOnce();
    void unopenableTraceIsSaidOnce();
};

// The rows fix the rule that the whole text must be one decimal number, with surrounding spaces
// and a single sign allowed. An empty optional means the text was rejected.
void tst_SimCore::parseInt_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<int32_t>>("expected");
    QTest::newRow("plain") << "8" << std::optional<int32_t>(8);
    QTest::newRow("negative") << "-3" << std::optional<int32_t>(-3);
    QTest::newRow("plus sign") << "+5" << std::optional<int32_t>(5);
    QTest::newRow("spaces") << " 7 " << std::optional<int32_t>(7);
    // 2147483647 is the largest int32_t. The next row is one higher and must be rejected, not
    // wrapped round to a negative number.
    QTest::newRow("largest") << "2147483647" << std::optional<int32_t>(2147483647);
    QTest::newRow("too large") << "2147483648" << std::optional<int32_t>();
    QTest::newRow("empty") << "" << std::optional<int32_t>();
    QTest::newRow("word") << "eight" << std::optional<int32_t>();
    QTest::newRow("fraction") << "1.5" << std::optional<int32_t>();
    // A parser that stopped at the first character it could not use would return 0 here, and 12
    // for the next row.
    QTest::newRow("hex") << "0x10" << std::optional<int32_t>();
    QTest::newRow("trailing junk") << "12abc" << std::optional<int32_t>();
    // Guards against dropping the plus sign and then handing "-1" to a parser that accepts a
    // minus.
    QTest::newRow("two signs") << "+-1" << std::optional<int32_t>();
}

void tst_SimCore::parseInt() {
    QFETCH(QString, text);
    QFETCH(std::optional<int32_t>, expected);
    // The namespace is spelled out because inside this class the plain name finds the test slot.
    // Comparing optionals keeps a rejected text apart from a parsed 0.
    QCOMPARE(dqsim::parseInt(text.toStdString()), expected);
}

void tst_SimCore::parseIntList_data() {
    using List = std::optional<std::vector<int32_t>>;
    QTest::addColumn<QString>("text");
    QTest::addColumn<List>("expected");
    QTest::newRow("default inputs")
        << "0,1,2,3,4,14,16" << List(std::vector<int32_t>{0, 1, 2, 3, 4, 14, 16});
    QTest::newRow("one") << "-5" << List(std::vector<int32_t>{-5});
    QTest::newRow("spaces") << " 1 , -5 " << List(std::vector<int32_t>{1, -5});
    // An empty text is a valid list with no items, so the optional holds an empty vector. The
    // List() rows below hold nothing at all, which means rejected.
    QTest::newRow("empty is none") << "" << List(std::vector<int32_t>{});
    // One empty item spoils the whole list; skipping it and returning 1 and 2 would hide a typing
    // mistake.
    QTest::newRow("empty item") << "1,,2" << List();
    QTest::newRow("trailing comma") << "1," << List();
    QTest::newRow("semicolons") << "0;1" << List();
    QTest::newRow("word") << "1,two" << List();
}

void tst_SimCore::parseIntList() {
    using List = std::optional<std::vector<int32_t>>;
    QFETCH(QString, text);
    QFETCH(List, expected);
    // Qualified for the same reason as in parseInt: the slot hides the function under test.
    QCOMPARE(dqsim::parseIntList(text.toStdString()), expected);
}

void tst_SimCore::parseSignal_data() {
    using Volts = std::optional<std::vector<float>>;
    QTest::addColumn<QString>("text");
    QTest::addColumn<Volts>("expected");
    // An empty vector inside the optional is a success and means that no voltages are scripted.
    // Rejected texts give an empty optional instead.
    QTest::newRow("demo") << "demo" << Volts(std::vector<float>{});
    QTest::newRow("const") << "const:1.5" << Volts(std::vector<float>{1.5f});
    QTest::newRow("const negative exponent")
        << "const:-2.5e-3" << Volts(std::vector<float>{-2.5e-3f});
    QTest::newRow("seq") << "seq:0.1,0.2,-0.3" << Volts(std::vector<float>{0.1f, 0.2f, -0.3f});
    QTest::newRow("seq of one") << "seq:7" << Volts(std::vector<float>{7.0f});
    // The comma is neither a decimal sign nor a separator after const, so this must become neither
    // 1.5 nor 1.
    QTest::newRow("const with comma") << "const:1,5" << Volts();
    QTest::newRow("const empty") << "const:" << Volts();
    QTest::newRow("const word") << "const:abc" << Volts();
    // Common float parsers accept "nan" as a value, so refusing it takes a check of its own.
    QTest::newRow("const not a number") << "const:nan" << Volts();
    // Returning an empty vector here would be indistinguishable from the demo signal, so a
    // sequence needs at least one value.
    QTest::newRow("seq empty") << "seq:" << Volts();
    QTest::newRow("seq empty item") << "seq:1,,2" << Volts();
    QTest::newRow("unknown kind") << "sine" << Volts();
    QTest::newRow("empty") << "" << Volts();
}

void tst_SimCore::parseSignal() {
    using Volts = std::optional<std::vector<float>>;
    QFETCH(QString, text);
    QFETCH(Volts, expected);
    // The floats are compared with ==, so each text must round to the same single-precision value
    // as the literal in its row.
    QCOMPARE(dqsim::parseSignal(text.toStdString()), expected);
}

void tst_SimCore::unsetVariablesKeepTheDefaults() {
    std::ostringstream diag;
    const SimConfig config = configFrom({}, diag);
    QVERIFY(config == SimConfig{});
    // The comparison with SimConfig{} would hold whatever the defaults were. These literals pin
    // the ones that other tests build on, such as channel 8 being the first one refused.
    QCOMPARE(config.aiChannels, 8);
    QCOMPARE(config.aiRanges, (std::vector<int32_t>{0, 1, 2, 3, 4, 14, 16}));
    QVERIFY(config.scriptedVolts.empty());
    // Unset is not the same as 0: with 0 the very first reading fails.
    QVERIFY(!config.failAfter);
    QCOMPARE(diag.str(), std::string());
}

void tst_SimCore::readsEveryVariable() {
    std::ostringstream diag;
    // The reader judges the form of a value, not whether a real board could have it: -2 channels
    // and an empty event list pass without a message.
    const SimConfig config = configFrom({{"DQSIM_AI_CHANNELS", "-2"},
                                         {"DQSIM_AI_RESOLUTION", "24"},
                                         {"DQSIM_AI_RANGES", "100,5"},
                                         {"DQSIM_AO_CHANNELS", "0"},
                                         {"DQSIM_AO_RESOLUTION", "16"},
                                         {"DQSIM_AO_RANGES", "-5"},
                                         {"DQSIM_AO_RANGE", "101"},
                                         {"DQSIM_EVENTS", ""},
                                         {"DQSIM_TRIGGERS", "12"},
                                         {"DQSIM_DAQ_TRIGGER", "0"},
                                         {"DQSIM_SIGNAL", "seq:0.5,0.25"},
                                         {"DQSIM_FAIL_AFTER", "3"},
                                         {"DQSIM_READ_DELAY_MS", "0,5000,120"},
                                         {"DQSIM_ERRHANDLING_STATUS", "42"},
                                         {"DQSIM_TRACE", "/tmp/trace.tsv"}},
                                        diag);
    SimConfig expected;
    expected.aiChannels = -2;
    expected.aiResolution = 24;
    expected.aiRanges = {100, 5};
    expected.aoChannels = 0;
    expected.aoResolution = 16;
    expected.aoRanges = {-5};
    expected.aoRange = 101;
    // The empty text has to replace the default list. That list is not empty, as the default board
    // accepts event 32.
    expected.events = {};
    expected.triggers = {12};
    expected.daqTrigger = false;
    expected.scriptedVolts = {0.5f, 0.25f};
    expected.failAfter = 3;
    expected.readDelaysMs = {0, 5000, 120};
    expected.errHandlingStatus = 42;
    expected.tracePath = "/tmp/trace.tsv";
    // Compares whole configurations, so a value stored in the wrong field shows up as well as one
    // that was ignored.
    QVERIFY(config == expected);
    QCOMPARE(diag.str(), std::string());
}

void tst_SimCore::malformedValueKeepsTheDefault_data() {
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");
    QTest::newRow("channels word") << "DQSIM_AI_CHANNELS"
                                   << "eight";
    // Empty is malformed for a single number, unlike for a list, where it means no items.
    QTest::newRow("channels empty") << "DQSIM_AI_CHANNELS"
                                    << "";
    QTest::newRow("resolution fraction") << "DQSIM_AI_RESOLUTION"
                                         << "16.5";
    QTest::newRow("input ranges semicolons") << "DQSIM_AI_RANGES"
                                             << "0;1";
    QTest::newRow("output channels hex") << "DQSIM_AO_CHANNELS"
                                         << "0x2";
    QTest::newRow("output resolution junk") << "DQSIM_AO_RESOLUTION"
                                            << "12 bits";
    QTest::newRow("output ranges trailing comma") << "DQSIM_AO_RANGES"
                                                  << "1,";
    QTest::newRow("output range word") << "DQSIM_AO_RANGE"
                                       << "one";
    QTest::newRow("events empty item") << "DQSIM_EVENTS"
                                       << "1,,4";
    QTest::newRow("triggers word") << "DQSIM_TRIGGERS"
                                   << "none";
    // 2 is a well-formed integer, so this row needs a rule beyond parsing. The same holds for the
    // negative fail-after count and the negative delay further down.
    QTest::newRow("daq trigger 2") << "DQSIM_DAQ_TRIGGER"
                                   << "2";
    QTest::newRow("signal decimal comma") << "DQSIM_SIGNAL"
                                          << "const:1,5";
    QTest::newRow("signal empty seq") << "DQSIM_SIGNAL"
                                      << "seq:";
    QTest::newRow("signal unknown") << "DQSIM_SIGNAL"
                                    << "sine";
    QTest::newRow("fail after negative") << "DQSIM_FAIL_AFTER"
                                         << "-1";
    QTest::newRow("fail after junk") << "DQSIM_FAIL_AFTER"
                                     << "3x";
    // The first delay is fine, but one bad item discards the list as a whole.
    QTest::newRow("read delay negative") << "DQSIM_READ_DELAY_MS"
                                         << "100,-1";
    QTest::newRow("read delay fraction") << "DQSIM_READ_DELAY_MS"
                                         << "0.5";
    // The digits are valid but exceed int32_t, so the status must stay at its default and not take
    // a truncated value.
    QTest::newRow("status too large") << "DQSIM_ERRHANDLING_STATUS"
                                      << "99999999999";
}

void tst_SimCore::malformedValueKeepsTheDefault() {
    QFETCH(QString, variable);
    QFETCH(QString, value);
    std::ostringstream diag;
    const SimConfig config = configFrom({{variable.toStdString(), value.toStdString()}}, diag);
    // With one variable set, the result must equal an untouched configuration. This also catches
    // half-read lists, such as "1,,4" leaving the 1 behind.
    QVERIFY(config == SimConfig{});
    const std::string said = diag.str();
    // Exactly one message for one bad variable, and it must name that variable so the user knows
    // which setting was ignored.
    QCOMPARE(lineCount(said), 1);
    QVERIFY2(said.find(variable.toStdString()) != std::string::npos, said.c_str());
}

void tst_SimCore::numbersIgnoreTheLocale() {
    // Copied into a string because a later setlocale call may overwrite the text the returned
    // pointer refers to.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // The second locale is tried only if the first cannot be set. A failed setlocale changes
    // nothing, so skipping here leaves the locale as it was.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr &&
        std::setlocale(LC_NUMERIC, "es_ES.UTF-8") == nullptr)
        QSKIP("no locale with a decimal comma is available");
    // A failing QCOMPARE or QVERIFY returns from the function at once. The guard restores the
    // locale on those paths too, so later tests do not run with a decimal comma.
    const auto restore = qScopeGuard([&] { std::setlocale(LC_NUMERIC, previous.c_str()); });
    // Makes sure the locale really uses a comma; otherwise the checks below would pass without
    // proving anything.
    QCOMPARE(QByteArray(std::localeconv()->decimal_point), QByteArray(","));

    std::ostringstream diag;
    // A parser that followed the locale would stop at the point and read 1.5 as 1.
    const SimConfig config = configFrom({{"DQSIM_SIGNAL", "seq:1.5,-0.25"}}, diag);
    QCOMPARE(config.scriptedVolts, (std::vector<float>{1.5f, -0.25f}));
    QVERIFY(!dqsim::parseSignal("const:1,5"));
    // The writing side is checked as well: a locale-aware formatter would put 1,5 in the voltage
    // column.
    QCOMPARE(SimTrace::formatLine(1, "dqVIn", {0, 0, 0, 1.5f, 0}, 0),
             std::string("1\tdqVIn\t0\t0\t0\t1.5\t0\t0\n"));
}

// Each row lists the voltages that successive calls must return, so the length of the list also
// sets how many calls are made.
void tst_SimCore::scriptedSignalIsReadExactly_data() {
    QTest::addColumn<QString>("signal");
    QTest::addColumn<int>("range");
    QTest::addColumn<std::vector<float>>("readings");
    QTest::newRow("const beyond the range, not clipped")
        << "const:50" << 0 << std::vector<float>{50.0f, 50.0f, 50.0f};
    // On ±10 V at 16 bits one step is 20 / 65536, about 0.000305 V. The value lies about 33172.54
    // steps above -10 V, so rounding to a step would change it.
    QTest::newRow("const between converter steps, not quantized")
        << "const:0.123456789" << 1 << std::vector<float>{0.123456789f, 0.123456789f};
    // Five readings from three scripted values: the last one repeats and the sequence does not
    // start over.
    QTest::newRow("seq then the last for ever")
        << "seq:0.1,0.2,-0.3" << 2 << std::vector<float>{0.1f, 0.2f, -0.3f, -0.3f, -0.3f};
}

void tst_SimCore::scriptedSignalIsReadExactly() {
    QFETCH(QString, signal);
    QFETCH(int, range);
    QFETCH(std::vector<float>, readings);
    std::ostringstream diag;
    SimBoard board(configFrom({{"DQSIM_SIGNAL", signal.toStdString()}}, diag), diag);
    for (float expected : readings) {
        float volts = 0;
        QCOMPARE(board.dqVIn(0, 0, range, volts, 0), Ok);
        // Exact equality is intended, since scripted values must come through untouched. Nine
        // significant digits are enough to tell any two single-precision values apart in the
        // failure message.
        QVERIFY2(volts == expected, qPrintable(QString::number(volts, 'g', 9)));
    }
}

void tst_SimCore::demoSignalLooksLikeAConverterReading_data() {
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("bits");
    QTest::addColumn<double>("low");  // of the readings
    QTest::addColumn<double>("high"); // of the readings
    // The electrode sits at a few hundred millivolts; a narrow range clips it at its top step.
    QTest::newRow("BIP10VOLTS, 16 bits") << 1 << 16 << 0.1 << 0.5;
    QTest::newRow("UNI5VOLTS, 12 bits") << 101 << 12 << 0.1 << 0.5;
    QTest::newRow("BIP1VOLTS, 8 bits") << 4 << 8 << 0.1 << 0.5;
    // The bounds ask every reading to sit just under 0.1 V. A reading of 0.1f itself would fail,
    // because as a double it is slightly above 0.1; the top step lies one step below the limit.
    QTest::newRow("BIPPT1VOLTS clips") << 7 << 16 << 0.0999 << 0.1;
    QTest::newRow("UNIPT1VOLTS clips") << 106 << 12 << 0.0999 << 0.1;
}

void tst_SimCore::demoSignalLooksLikeAConverterReading() {
    QFETCH(int, range);
    QFETCH(int, bits);
    QFETCH(double, low);
    QFETCH(double, high);
    SimConfig config;
    // The default list lacks codes 101, 7 and 106, so the board is given just the range under
    // test.
    config.aiRanges = {range};
    config.aiResolution = bits;
    std::ostringstream diag;
    SimBoard board(config, diag);
    const InputRange limits = InputRange::forCode(range);
    // One converter step is the span divided by 2 to the power of bits, for example 20 / 65536 V
    // for ±10 V at 16 bits.
    const double step = (limits.high - limits.low) / std::ldexp(1.0, bits);
    // Start values outside any possible reading, so the first one replaces both.
    float lowest = 1e9f;
    float highest = -1e9f;
    for (int i = 0; i < 3000; ++i) {
        float volts = 0;
        QCOMPARE(board.dqVIn(0, 0, range, volts, 0), Ok);
        // The distance from the lower limit, counted in steps, must be a whole number. The
        // tolerance of a thousandth of a step absorbs the rounding of volts to single precision.
        const double steps = (volts - limits.low) / step;
        QVERIFY2(std::abs(steps - std::round(steps)) < 1e-3, "between converter steps");
        lowest = std::min(lowest, volts);
        highest = std::max(highest, volts);
    }
    QVERIFY2(lowest >= low && highest <= high,
             qPrintable(QString("%1 .. %2").arg(lowest).arg(highest)));
    // Only the unclipped rows, with bounds 0.4 V apart, must show movement. In the clipped rows
    // the bounds are 0.0001 V apart and the signal may stand still at the top step.
    if (high - low > 0.1)
        QVERIFY2(highest - lowest > 0.05, "the potential should wander");
}

void tst_SimCore::rawCountIsOnTheConverterScale() {
    std::ostringstream diag;
    SimConfig config = configFrom({{"DQSIM_SIGNAL", "const:1"}}, diag);
    SimBoard board(config, diag);
    // No count can be negative, so -1 would show that the output was never written.
    int32_t count = -1;
    QCOMPARE(board.dqAIn(0, 0, 0, count), Ok);
    QCOMPARE(count, 39321); // 1 V on ±5 V at 16 bits: (1 + 5) / 10 of 65536, rounded down
    config.aiResolution = 24;
    // A second board is built because the resolution was changed after the first one was made.
    SimBoard wide(config, diag);
    QCOMPARE(wide.dqAIn32(0, 0, 1, count, 0), Ok);
    // (1 + 10) / 20 of 16777216 is 9227468.8, again rounded down.
    QCOMPARE(count, 9227468); // 1 V on ±10 V at 24 bits
}

void tst_SimCore::readDelaysComeInTurnTheLastForEver() {
    std::ostringstream diag;
    SimConfig config;
    // Without configured delays the answer is 0.
    QCOMPARE(SimBoard(config, diag).nextReadDelayMs(), 0);
    config.readDelaysMs = {0, 5000, 120};
    SimBoard board(config, diag);
    QList<int32_t> delays;
    // Five calls against three delays: the two extra calls must repeat 120, not begin again at 0
    // or run past the end of the list.
    for (int i = 0; i < 5; ++i)
        delays << board.nextReadDelayMs();
    QCOMPARE(delays, (QList<int32_t>{0, 5000, 120, 120, 120}));
}

void tst_SimCore::failAfterCountsOnlySuccessfulReadings() {
    SimConfig config;
    config.scriptedVolts = {0.5f};
    config.failAfter = 2;
    std::ostringstream diag;
    SimBoard board(config, diag);
    float volts = -1;
    // Range code 7 is not in the default list. If this call used up one of the two allowed
    // readings, the second Ok below would become ReadFailed.
    QCOMPARE(board.dqVIn(0, 0, 7, volts, 0), BadRange); // refused, so not counted
    QCOMPARE(board.dqVIn(0, 0, 0, volts, 0), Ok);
    QCOMPARE(board.dqVIn(0, 0, 0, volts, 0), Ok);
    // The successful readings have overwritten volts, so the marker is set again to show whether a
    // failing call touches the output.
    volts = -1;
    QCOMPARE(board.dqVIn(0, 0, 0, volts, 0), ReadFailed);
    // The failure lasts: once the count is reached, later readings fail as well.
    QCOMPARE(board.dqVIn(0, 0, 0, volts, 0), ReadFailed);
    QCOMPARE(volts, -1.0f);
    int32_t count = 0;
    QCOMPARE(board.dqAIn(0, 0, 0, count), Ok); // other calls carry on
}

// The statuses are cast to int because the column is declared as int, and Qt Test insists that the
// type of the data matches its column.
void tst_SimCore::refusesWhatTheBoardDoesNotHave_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QList<int>>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("settings"); // NAME=value, over the default board
    // Channel 7 and range code 16 are the last ones the default board has, and the rows below step
    // just outside with channels -1 and 8.
    QTest::newRow("dqAIn accepted") << "dqAIn" << QList<int>{0, 7, 16} << int(Ok) << QStringList{};
    QTest::newRow("dqAIn board 1")
        << "dqAIn" << QList<int>{1, 0, 0} << int(BadBoard) << QStringList{};
    QTest::newRow("dqAIn channel -1")
        << "dqAIn" << QList<int>{0, -1, 0} << int(BadChannel) << QStringList{};
    QTest::newRow("dqAIn channel 8")
        << "dqAIn" << QList<int>{0, 8, 0} << int(BadChannel) << QStringList{};
    QTest::newRow("dqAIn range 5")
        << "dqAIn" << QList<int>{0, 0, 5} << int(BadRange) << QStringList{};
    QTest::newRow("dqAIn32 accepted")
        << "dqAIn32" << QList<int>{0, 0, 14} << int(Ok) << QStringList{};
    QTest::newRow("dqAIn32 range 100")
        << "dqAIn32" << QList<int>{0, 0, 100} << int(BadRange) << QStringList{};
    QTest::newRow("dqVIn accepted") << "dqVIn" << QList<int>{0, 0, 1} << int(Ok) << QStringList{};
    QTest::newRow("dqVIn channel 8")
        << "dqVIn" << QList<int>{0, 8, 1} << int(BadChannel) << QStringList{};
    QTest::newRow("dqVIn range 7")
        << "dqVIn" << QList<int>{0, 0, 7} << int(BadRange) << QStringList{};
    // Channel 1 is the last output of the default board; the next row tries channel 2 and is
    // refused.
    QTest::newRow("dqAOut accepted") << "dqAOut" << QList<int>{0, 1, 1} << int(Ok) << QStringList{};
    QTest::newRow("dqAOut channel 2")
        << "dqAOut" << QList<int>{0, 2, 1} << int(BadChannel) << QStringList{};
    QTest::newRow("dqAOut range -5")
        << "dqAOut" << QList<int>{0, 0, -5} << int(BadRange) << QStringList{};
    // The numbers go in call order, with the info type first, the board number second and the item
    // last. The three refused rows below each change one of them.
    QTest::newRow("dqGetConfig item 7")
        << "dqGetConfig" << QList<int>{2, 0, 0, 7} << int(Ok) << QStringList{};
    QTest::newRow("dqGetConfig item 8")
        << "dqGetConfig" << QList<int>{2, 0, 0, 8} << int(BadConfigItem) << QStringList{};
    QTest::newRow("dqGetConfig info type 1")
        << "dqGetConfig" << QList<int>{1, 0, 0, 7} << int(BadConfigItem) << QStringList{};
    QTest::newRow("dqGetConfig board 1")
        << "dqGetConfig" << QList<int>{2, 1, 0, 7} << int(BadBoard) << QStringList{};
    QTest::newRow("dqSetTrigger 0")
        << "dqSetTrigger" << QList<int>{0, 0} << int(Ok) << QStringList{};
    QTest::newRow("dqSetTrigger 12")
        << "dqSetTrigger" << QList<int>{0, 12} << int(Ok) << QStringList{};
    QTest::newRow("dqSetTrigger 5")
        << "dqSetTrigger" << QList<int>{0, 5} << int(BadTrigger) << QStringList{};
    QTest::newRow("dqDaqSetTrigger")
        << "dqDaqSetTrigger" << QList<int>{0, 0} << int(Ok) << QStringList{};
    // The same call as in the row above, refused only because of the setting, so the pair isolates
    // the effect of that variable.
    QTest::newRow("dqDaqSetTrigger, DQSIM_DAQ_TRIGGER=0")
        << "dqDaqSetTrigger" << QList<int>{0, 0} << int(BadTrigger)
        << QStringList{"DQSIM_DAQ_TRIGGER=0"};
    QTest::newRow("dqDisableEvent 32")
        << "dqDisableEvent" << QList<int>{0, 32} << int(Ok) << QStringList{};
    QTest::newRow("dqDisableEvent 2")
        << "dqDisableEvent" << QList<int>{0, 2} << int(BadEvent) << QStringList{};
    QTest::newRow("dqErrHandling 3, 0")
        << "dqErrHandling" << QList<int>{3, 0} << int(Ok) << QStringList{};
}

void tst_SimCore::refusesWhatTheBoardDoesNotHave() {
    QFETCH(QString, entry);
    QFETCH(QList<int>, args);
    QFETCH(int, status);
    QFETCH(QStringList, settings);
    Env env;
    // The name is what stands before the first equals sign and the value is everything after it,
    // so a value may itself contain one.
    for (const QString& setting : settings)
        env[setting.section('=', 0, 0).toStdString()] = setting.section('=', 1).toStdString();
    std::ostringstream diag;
    SimBoard board(configFrom(env, diag), diag);
    QCOMPARE(call(board, entry, args), status);
}

void tst_SimCore::configItemsComeFromTheEnvironment_data() {
    QTest::addColumn<int>("item");
    QTest::addColumn<int>("value");
    // The count is handed back as configured and not raised to 0, so a program can be shown an
    // implausible answer.
    QTest::newRow("7 input channels, negative as it is") << 7 << -3;
    QTest::newRow("13 output channels") << 13 << 4;
    QTest::newRow("114 output range") << 114 << 101;
    QTest::newRow("291 input resolution") << 291 << 12;
    QTest::newRow("292 output resolution") << 292 << 14;
}

void tst_SimCore::configItemsComeFromTheEnvironment() {
    QFETCH(int, item);
    QFETCH(int, value);
    std::ostringstream diag;
    // All five settings are made for every row, each with a different value, so an item answered
    // from the wrong field is caught.
    SimBoard board(configFrom({{"DQSIM_AI_CHANNELS", "-3"},
                               {"DQSIM_AO_CHANNELS", "4"},
                               {"DQSIM_AO_RANGE", "101"},
                               {"DQSIM_AI_RESOLUTION", "12"},
                               {"DQSIM_AO_RESOLUTION", "14"}},
                              diag),
                   diag);
    int32_t answer = 0;
    // The query succeeds even for the negative count; the odd value reaches the program through
    // the output, not as an error status.
    QCOMPARE(board.dqGetConfig(2, 0, 0, item, answer), Ok);
    QCOMPARE(answer, value);
    // A board without input channels refuses every input channel.
    QCOMPARE(board.dqAIn(0, 0, 0, answer), BadChannel);
}

void tst_SimCore::errHandlingReturnsTheConfiguredStatus() {
    SimConfig config;
    config.errHandlingStatus = 42;
    std::ostringstream diag;
    SimBoard board(config, diag);
    // The configured 42 comes back only for the call whose first argument is 3. The calls with 0
    // and 1 return Ok, before and after it.
    QCOMPARE(board.dqErrHandling(0, 0), Ok);
    QCOMPARE(board.dqErrHandling(3, 0), 42);
    QCOMPARE(board.dqErrHandling(1, 0), Ok);
}

void tst_SimCore::reportsRefusalsUnlessSilenced() {
    std::ostringstream diag;
    SimBoard board(SimConfig{}, diag);
    float volts = 0;
    // Pins the full wording: the entry point, the error number and the offending code, closed by a
    // line end.
    const std::string refusal = "dqw32: dqVIn: error 4: range code 7 not accepted\n";

    board.dqVIn(0, 0, 7, volts, 0); // reporting is on before any dqErrHandling
    QCOMPARE(diag.str(), refusal);

    // Empties the stream, so the next comparison sees only what is written from here on.
    diag.str({});
    board.dqErrHandling(0, 0);
    board.dqVIn(0, 0, 7, volts, 0);
    // A second entry point is refused too, which shows that silence covers the board as a whole
    // and not just dqVIn.
    board.dqDisableEvent(0, 2);
    QCOMPARE(diag.str(), std::string());

    board.dqErrHandling(3, 0);
    board.dqVIn(0, 0, 7, volts, 0);
    board.dqVIn(0, 0, 0, volts, 0); // success says nothing
    // Exactly one refusal: the ones made while silenced are not replayed when reporting comes
    // back.
    QCOMPARE(diag.str(), refusal);
}

void tst_SimCore::reportsReachTheProgramsHandlerToo() {
    std::ostringstream diag;
    SimBoard board(SimConfig{}, diag);
    std::vector<std::string> handed;
    QCOMPARE(board.setReportHandler(collect, &handed), Ok);
    float volts = 0;
    // The handler gets the text without the line end; only the stream adds one.
    const std::string refusal = "dqw32: dqVIn: error 4: range code 7 not accepted";

    board.dqVIn(0, 0, 7, volts, 0);
    QCOMPARE(handed, std::vector<std::string>{refusal});
    QCOMPARE(diag.str(), refusal + "\n"); // stderr keeps its line

    board.dqErrHandling(0, 0);
    board.dqVIn(0, 0, 7, volts, 0);
    board.dqErrHandling(3, 0);
    // Still one text. The refusal made between switching reporting off and on reached neither the
    // handler nor, as the line count at the end confirms, the stream.
    QCOMPARE(handed.size(), size_t(1));

    // A null handler ends the hand-over; stderr still gets the line.
    QCOMPARE(board.setReportHandler(nullptr, nullptr), Ok);
    board.dqVIn(0, 0, 7, volts, 0);
    QCOMPARE(handed.size(), size_t(1));
    // Three refusals in total but two lines: the silenced one is missing, and the one made after
    // the handler was removed is there.
    QCOMPARE(lineCount(diag.str()), 2);
}

void tst_SimCore::failedReadingSaysTheBoardWasSetToFail() {
    SimConfig config;
    config.failAfter = 3;
    std::ostringstream diag;
    SimBoard board(config, diag);
    std::vector<std::string> handed;
    board.setReportHandler(collect, &handed);
    board.dqErrHandling(3, 0);
    float volts = 0;
    for (int i = 0; i < 3; ++i)
        QCOMPARE(board.dqVIn(0, 0, 0, volts, 0), Ok);
    // Successful readings report nothing, so the text below can only come from the fourth call.
    QVERIFY(handed.empty());
    QCOMPARE(board.dqVIn(0, 0, 0, volts, 0), ReadFailed);
    // The message repeats the configured number and names the variable, so that a planned failure
    // is not mistaken for a real fault.
    const std::string said = "dqw32: dqVIn: error 7: reading failed: the simulated board was set "
                             "to fail after 3 readings (DQSIM_FAIL_AFTER)";
    QCOMPARE(handed, std::vector<std::string>{said});
    QCOMPARE(diag.str(), said + "\n");
}

void tst_SimCore::failedReadingWhileSilencedIsToldOnceReportingResumes() {
    SimConfig config;
    // Zero is a valid setting and makes the first reading fail.
    config.failAfter = 0;
    std::ostringstream diag;
    SimBoard board(config, diag);
    std::vector<std::string> handed;
    board.setReportHandler(collect, &handed);
    board.dqErrHandling(0, 0);
    float volts = 0;
    // While reporting is off, two failures and one refusal occur. Only the failures are
    // remembered, and both together lead to a single message.
    QCOMPARE(board.dqVIn(0, 0, 0, volts, 0), ReadFailed);
    QCOMPARE(board.dqVIn(0, 0, 0, volts, 0), ReadFailed);
    QCOMPARE(board.dqVIn(0, 0, 7, volts, 0), BadRange); // a refusal: dropped
    QVERIFY(handed.empty());
    QCOMPARE(diag.str(), std::string());

    board.dqErrHandling(3, 0);
    // The message comes with the call that turns reporting back on, with no further reading
    // needed.
    QCOMPARE(handed.size(), size_t(1));
    QVERIFY(handed[0].find("set to fail after 0 readings") != std::string::npos);
    QCOMPARE(lineCount(diag.str()), 1);
    // Switching off and on again must not repeat it: the pending message is cleared once told.
    board.dqErrHandling(0, 0);
    board.dqErrHandling(3, 0);
    QCOMPARE(handed.size(), size_t(1));
}

void tst_SimCore::traceLineFormat_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<std::vector<TraceValue>>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line");
    // The time value exceeds 32 bits, so these rows would also fail if it were narrowed on the way
    // into the line.
    QTest::newRow("dqVIn") << "dqVIn" << std::vector<TraceValue>{0, 0, 0, 1.5f, 0} << 0
                           << "81234567890\tdqVIn\t0\t0\t0\t1.5\t0\t0\n";
    // 6.2 has no exact single-precision form, and nine significant digits show the value actually
    // held, 6.19999981.
    QTest::newRow("nine digits of a single")
        << "dqDeclareRevision" << std::vector<TraceValue>{6.2f} << 0
        << "81234567890\tdqDeclareRevision\t6.19999981\t0\n";
    QTest::newRow("negative integers, status last")
        << "dqAOut" << std::vector<TraceValue>{0, 0, -5, 0} << 4
        << "81234567890\tdqAOut\t0\t0\t-5\t0\t4\n";
    // A float of 0.0 is written as plain 0, just like an integer, while 0.1f shows its nine
    // digits.
    QTest::newRow("floats in the middle")
        << "dqDaqSetTrigger" << std::vector<TraceValue>{0, 0, 2, 0, 0, 1, 0.0f, 0.1f, 0} << 0
        << "81234567890\tdqDaqSetTrigger\t0\t0\t2\t0\t0\t1\t0\t0.100000001\t0\t0\n";
    QTest::newRow("tiny") << "dqVIn" << std::vector<TraceValue>{0, 0, 0, -1e-10f, 0} << 0
                          << "81234567890\tdqVIn\t0\t0\t0\t-1.00000001e-10\t0\t0\n";
    // Without arguments the status follows the entry name directly, with no empty column between
    // them.
    QTest::newRow("no arguments but the status")
        << "dqX" << std::vector<TraceValue>{} << -1 << "81234567890\tdqX\t-1\n";
}

void tst_SimCore::traceLineFormat() {
    QFETCH(QString, entry);
    QFETCH(std::vector<TraceValue>, args);
    QFETCH(int, status);
    QFETCH(QString, line);
    QCOMPARE(QString::fromStdString(
                 SimTrace::formatLine(81234567890, entry.toStdString(), args, status)),
             line);
}

void tst_SimCore::traceAppendsWholeLinesAtOnce() {
    QTemporaryDir dir;
    const QString path = dir.filePath("trace.tsv");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Text from before the trace is opened must survive, which shows that the trace appends and
    // does not truncate.
    file.write("earlier line\n");
    file.close();

    std::ostringstream diag;
    const SimTrace trace(path.toStdString(), diag);
    QVERIFY(trace.active());
    trace.write(10, "dqErrHandling", {3, 0}, 0);
    // On the file already, while the trace is still open.
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Reading back while the trace is open proves that a line is not held in a buffer, so it would
    // survive if the traced program ended abruptly.
    QCOMPARE(file.readAll(), QByteArray("earlier line\n10\tdqErrHandling\t3\t0\t0\n"));
    // The same QFile is opened again below, and open fails on a file that is already open.
    file.close();
    trace.write(20, "dqVIn", {0, 0, 0, 0.25f, 0}, 0);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("earlier line\n10\tdqErrHandling\t3\t0\t0\n"
                                        "20\tdqVIn\t0\t0\t0\t0.25\t0\t0\n"));
    QCOMPARE(diag.str(), std::string());
}

void tst_SimCore::unopenableTraceIsSaidOnce() {
    QTemporaryDir dir;
    std::ostringstream diag;
    // The parent directories do not exist, so the file cannot be created.
    const SimTrace trace(dir.filePath("no/such/dir/trace.tsv").toStdString(), diag);
    QVERIFY(!trace.active());
    // Writing to an inactive trace is allowed and does nothing. The count after it covers
    // construction and write together, so a complaint for each lost line would fail the test.
    trace.write(10, "dqErrHandling", {3, 0}, 0);
    QCOMPARE(lineCount(diag.str()), 1);
    QVERIFY(diag.str().find("DQSIM_TRACE") != std::string::npos);
}

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc output
// is included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_SimCore)
#include "tst_SimCore.moc"
