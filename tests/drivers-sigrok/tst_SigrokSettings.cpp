// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "SigrokSession.h"
#include "SigrokSettings.h"

#include <QTest>

#include <QTemporaryDir>
#include <fstream>
#include <map>
#include <sstream>

using dqsigrok::SigrokSettings;

// Which instrument: the settings file, the environment over it, and sigrok's device strings.
class tst_SigrokSettings : public QObject {
    Q_OBJECT

private slots:
    void settingsFileIsInTheUsersConfigDirectory_data();
    void settingsFileIsInTheUsersConfigDirectory();
    void fileGivesDeviceChannelAndConfig();
    void unknownKeyInTheFileIsTold();
    void environmentOverridesTheFile();
    void emptyVariableOverridesTheFile_data();
    void emptyVariableOverridesTheFile();
    void deviceStringSplitsDriverAndOptions_data();
    void deviceStringSplitsDriverAndOptions();
    void malformedDeviceStringIsRefused_data();
    void malformedDeviceStringIsRefused();
    void howToConfigureNamesTheVariableAndTheFile();
    void mistakeInTheFileIsToldWithTheReason();
};

namespace {

// Stands in for the process environment, so the tests do not depend on the user's variables. The
// map is captured by value: the function can outlive the argument, and later changes to the
// caller's map do not reach it. A variable that is absent gives nullptr and one set to nothing
// gives "", a difference the override tests rely on. The pointers stay valid as long as the
// function object that returned them.
dqsigrok::Environment Table(const std::map<std::string, std::string>& values) {
    return [values](const char* name) -> const char* {
        const auto found = values.find(name);
        return found == values.end() ? nullptr : found->second.c_str();
    };
}

} // namespace

void tst_SigrokSettings::settingsFileIsInTheUsersConfigDirectory_data() {
    QTest::addColumn<QString>("xdg");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("path");
    // With both variables set, XDG_CONFIG_HOME wins and HOME is not used.
    QTest::newRow("XDG_CONFIG_HOME") << "/etc/xdg-user"
                                     << "/home/ana"
                                     << "/etc/xdg-user/lectura-potenciales/sigrok.conf";
    QTest::newRow("~/.config") << ""
                               << "/home/ana"
                               << "/home/ana/.config/lectura-potenciales/sigrok.conf";
    QTest::newRow("relative XDG_CONFIG_HOME is ignored")
        << "conf"
        << "/home/ana"
        << "/home/ana/.config/lectura-potenciales/sigrok.conf";
    // With neither variable there is no place to look, and the path is empty.
    QTest::newRow("no home") << ""
                             << ""
                             << "";
}

void tst_SigrokSettings::settingsFileIsInTheUsersConfigDirectory() {
    QFETCH(QString, xdg);
    QFETCH(QString, home);
    QFETCH(QString, path);
    std::map<std::string, std::string> values;
    // An empty cell leaves the variable out of the table altogether, instead of setting it to an
    // empty text.
    if (!xdg.isEmpty()) {
        values["XDG_CONFIG_HOME"] = xdg.toStdString();
    }
    if (!home.isEmpty()) {
        values["HOME"] = home.toStdString();
    }
    QCOMPARE(QString::fromStdString(dqsigrok::SettingsPath(Table(values))), path);
}

void tst_SigrokSettings::fileGivesDeviceChannelAndConfig() {
    // Covers a comment, a blank line, spaces around a key and its value, and no spaces around the
    // equals sign. The config line has further "=" and ":" in its value, so the key must end at
    // the first "=" and the rest be kept whole.
    std::istringstream in("# a meter on the first serial adapter\n"
                          "device = fluke-dmm:conn=/dev/ttyUSB0\n"
                          "\n"
                          "  channel=P1  \n"
                          "config = samplerate=10:pattern=square\n");
    std::string error;
    const SigrokSettings settings = dqsigrok::ParseSettingsFile(in, error);
    QCOMPARE(error, std::string());
    QCOMPARE(settings.device, std::string("fluke-dmm:conn=/dev/ttyUSB0"));
    QCOMPARE(settings.channel, std::string("P1"));
    QCOMPARE(settings.config, std::string("samplerate=10:pattern=square"));
}

void tst_SigrokSettings::unknownKeyInTheFileIsTold() {
    std::istringstream in("device = demo\nchanel = A1\n");
    std::string error;
    const SigrokSettings settings = dqsigrok::ParseSettingsFile(in, error);
    QCOMPARE(settings.device, std::string("demo"));
    QCOMPARE(settings.channel, std::string());
    QCOMPARE(error, std::string("line 2: \"chanel\" is not a setting (device, channel, config)"));
}

void tst_SigrokSettings::environmentOverridesTheFile() {
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const std::string dir = home.path().toStdString() + "/.config/lectura-potenciales";
    QVERIFY(QDir().mkpath(QString::fromStdString(dir)));
    // The unnamed stream is closed at the end of the statement, so the text is on disk before
    // LoadSettings opens the file.
    std::ofstream(dir + "/sigrok.conf") << "device = demo\nchannel = A2\nconfig = amplitude=2\n";

    // Only HOME is set, so the file is found under its .config directory.
    std::map<std::string, std::string> values{{"HOME", home.path().toStdString()}};
    std::string error;
    SigrokSettings settings = dqsigrok::LoadSettings(Table(values), error);
    QCOMPARE(settings.device, std::string("demo"));
    QCOMPARE(settings.channel, std::string("A2"));
    QCOMPARE(settings.config, std::string("amplitude=2"));
    // The path that was used is kept with the settings, where HowToConfigure can name it.
    QCOMPARE(settings.file, dir + "/sigrok.conf");

    values["DQSIGROK_DEVICE"] = "demo:analog_channels=1";
    values["DQSIGROK_CHANNEL"] = "A0";
    // Set but empty, so it clears the file's "amplitude=2"; leaving the variable out would have
    // kept it.
    values["DQSIGROK_CONFIG"] = "";
    // Table is called again because the one made above holds a copy of the map without the three
    // new variables.
    settings = dqsigrok::LoadSettings(Table(values), error);
    QCOMPARE(settings.device, std::string("demo:analog_channels=1"));
    QCOMPARE(settings.channel, std::string("A0"));
    QCOMPARE(settings.config, std::string());
    QCOMPARE(error, std::string());
}

void tst_SigrokSettings::emptyVariableOverridesTheFile_data() {
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("config");
    // Takes plain C strings: Qt Test stores them as QString, which matches the column types. In
    // each row the one named variable changes its own setting, and the other two keep the file's
    // values.
    const auto row = [](const char* name, const char* variable, const char* value,
                        const char* device, const char* channel, const char* config) {
        QTest::newRow(name) << variable << value << device << channel << config;
    };
    // An empty DQSIGROK_DEVICE turns the file's instrument off: no instrument is configured.
    row("empty DQSIGROK_DEVICE", "DQSIGROK_DEVICE", "", "", "A2", "amplitude=2");
    // A value of nothing but spaces counts as empty, so it turns the instrument off as well.
    row("blank DQSIGROK_DEVICE", "DQSIGROK_DEVICE", " ", "", "A2", "amplitude=2");
    row("empty DQSIGROK_CHANNEL", "DQSIGROK_CHANNEL", "", "demo", "", "amplitude=2");
    row("empty DQSIGROK_CONFIG", "DQSIGROK_CONFIG", "", "demo", "A2", "");
}

void tst_SigrokSettings::emptyVariableOverridesTheFile() {
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(QString, device);
    QFETCH(QString, channel);
    QFETCH(QString, config);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const std::string path = home.path().toStdString() + "/sigrok.conf";
    std::ofstream(path) << "device = demo\nchannel = A2\nconfig = amplitude=2\n";
    std::string error;
    // DQSIGROK_CONFIG_FILE names the file directly, so neither HOME nor XDG_CONFIG_HOME is needed
    // here.
    const SigrokSettings settings = dqsigrok::LoadSettings(
        Table({{"DQSIGROK_CONFIG_FILE", path}, {variable.toStdString(), value.toStdString()}}),
        error);
    QCOMPARE(error, std::string());
    QCOMPARE(QString::fromStdString(settings.device), device);
    QCOMPARE(QString::fromStdString(settings.channel), channel);
    QCOMPARE(QString::fromStdString(settings.config), config);
}

void tst_SigrokSettings::deviceStringSplitsDriverAndOptions_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QStringList>("options");
    QTest::newRow("driver alone") << "demo"
                                  << "demo" << QStringList{};
    QTest::newRow("serial meter") << "fluke-dmm:conn=/dev/ttyUSB0"
                                  << "fluke-dmm" << QStringList{"conn=/dev/ttyUSB0"};
    // Colons alone separate the options; the dot in 1a86.e008 and the slash in 19200/7o1 stay in
    // the values.
    QTest::newRow("USB-HID meter with serial settings")
        << "uni-t-ut61e:conn=1a86.e008:serialcomm=19200/7o1"
        << "uni-t-ut61e" << QStringList{"conn=1a86.e008", "serialcomm=19200/7o1"};
    // A key without "=" is accepted and gets an empty value, which the test's joining turns into
    // "continuous=".
    QTest::newRow("key without value") << "demo:continuous"
                                       << "demo" << QStringList{"continuous="};
}

void tst_SigrokSettings::deviceStringSplitsDriverAndOptions() {
    QFETCH(QString, text);
    QFETCH(QString, driver);
    QFETCH(QStringList, options);
    const auto parsed = dqsigrok::ParseDeviceString(text.toStdString());
    // Must come before the result is dereferenced below, as a refused string gives an empty one.
    QVERIFY(parsed);
    QCOMPARE(QString::fromStdString(parsed->driver), driver);
    QStringList found;
    // Joined back to key=value in the order found, so the comparison also checks the order of the
    // options.
    for (const auto& option : parsed->options) {
        found << QString::fromStdString(option.key + "=" + option.value);
    }
    QCOMPARE(found, options);
}

void tst_SigrokSettings::malformedDeviceStringIsRefused_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("options without driver") << ":conn=/dev/ttyUSB0";
    // Two colons in a row enclose an option without a key. It is refused rather than skipped, and
    // so is the one after a trailing colon.
    QTest::newRow("empty option") << "demo::analog_channels=1";
    QTest::newRow("trailing colon") << "demo:";
}

void tst_SigrokSettings::malformedDeviceStringIsRefused() {
    QFETCH(QString, text);
    QVERIFY(!dqsigrok::ParseDeviceString(text.toStdString()));
}

void tst_SigrokSettings::howToConfigureNamesTheVariableAndTheFile() {
    SigrokSettings settings;
    // Set by hand: the text is built from this path, and no such file has to exist.
    settings.file = "/home/ana/.config/lectura-potenciales/sigrok.conf";
    const std::string text = dqsigrok::HowToConfigure(settings);
    QVERIFY2(text.find("DQSIGROK_DEVICE") != std::string::npos, text.c_str());
    // The advice must show the line to write together with the path, so a user can act on it
    // without looking elsewhere.
    QVERIFY2(text.find("\"device = ...\" in /home/ana/.config/lectura-potenciales/sigrok.conf") !=
                 std::string::npos,
             text.c_str());
}

void tst_SigrokSettings::mistakeInTheFileIsToldWithTheReason() {
    // "devcie" for "device": no instrument, and the reason points at the line.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const std::string path = home.path().toStdString() + "/sigrok.conf";
    std::ofstream(path) << "devcie = demo\n";
    std::string error;
    // HOME is set too, but the file named by DQSIGROK_CONFIG_FILE is the one read, as the path in
    // the error shows.
    SigrokSettings settings = dqsigrok::LoadSettings(
        Table({{"HOME", home.path().toStdString()}, {"DQSIGROK_CONFIG_FILE", path}}), error);
    QCOMPARE(error, path + ": line 1: \"devcie\" is not a setting (device, channel, config)");
    QCOMPARE(settings.device, std::string());
    // LoadSettings returns the error separately, so the caller has to hand it on here for the
    // session to be able to tell it.
    settings.problem = error;

    dqsigrok::SessionOptions options;
    options.settings = settings;
    dqsigrok::SigrokSession session(options);
    // A session without a device does not throw. It reports Failed through its state, and the wait
    // hands that state back.
    const auto state = session.waitForConnection(std::chrono::seconds(5));
    QCOMPARE(state.phase, dqsigrok::SessionState::Phase::Failed);
    // Comparing with 0 asks for the text at the very start; the mistake in the file follows later,
    // in brackets.
    QVERIFY2(state.why.find("no sigrok instrument is configured") == 0, state.why.c_str());
    QVERIFY2(state.why.find("(" + error + ")") != std::string::npos, state.why.c_str());
}

// Needs no display either, as it sets up a QCoreApplication; the moc output is included below for
// the class defined in this source file.
QTEST_GUILESS_MAIN(tst_SigrokSettings)
#include "tst_SigrokSettings.moc"
