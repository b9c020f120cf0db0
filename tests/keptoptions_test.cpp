// The options a session keeps, each of their values, through every place a session
// passes: the dialog's fields, the settings file, --session and the parser, and back.
#include "app/sessiondialog.h"
#include "app/sessionstore.h"
#include "support/sessiondialogtest.h"

namespace {

using Kind = CommandOption::Kind;

// The values a user can give a kept option in the dialog: every choice; for a number
// the least, the default, one the lists do not offer and the greatest; for the device
// a path, COMn and each kind of URL; for a switch on and off.
QStringList legalValues(const CommandOption &option)
{
    switch (OptionKind(option)) {
    case Kind::Choice:
        return OptionChoices(option);
    case Kind::Number:
        return {"1", "9600", "250000", "4294967295"};
    case Kind::Device:
        return {"/dev/ttyUSB3", "COM3", "rfc2217://127.0.0.1:2217", "socket://[::1]:4001"};
    case Kind::Switch:
        return {"on", "off"};
    case Kind::Name:
    case Kind::File:
    case Kind::Action:
        break;
    }
    ADD_FAILURE() << "--" << option.longName << " is kept, but no session can keep its kind";
    return {};
}

// The session's values with `value` given to `option`, the rest as `base` has them.
SessionValues withValue(SessionValues values, const CommandOption &option, const QString &value)
{
    const QString name = QLatin1String(option.longName);
    if (OptionKind(option) != Kind::Switch) {
        values.insert(name, value);
    } else if (value == "on") {
        values.insert(name, QString());
        if (option.id == CommandOption::Id::Loopback)
            values.remove("port");
    } else {
        values.remove(name);
    }
    return values;
}

// The same values as a user types them, leaving out what is the default anyway (as
// the RTS line's state is with hardware flow control, which drives it).
QByteArrayList typed(const SessionValues &values)
{
    QByteArrayList args;
    for (const CommandOption &option : CommandOptions()) {
        const QString name = QLatin1String(option.longName);
        if (!values.contains(name) || (option.valueName && values.value(name) == OptionDefault(option)))
            continue;
        args << "--" + name.toLocal8Bit() + (option.valueName ? '=' + values.value(name).toLocal8Bit() : QByteArray());
    }
    return args;
}

class KeptOptionsTest : public ::testing::Test {
protected:
    // `values` shown in the dialog, saved as a session and started with --session:
    // the choice each makes is the one the command line makes, and its values come back.
    void roundTrip(const SessionValues &values)
    {
        SessionDialog dialog;
        dialog.setValues(values);
        EXPECT_EQ(dialog.values(), values) << "the dialog's fields lost a value";
        ASSERT_EQ(dialog.choice().action, CommandLine::Action::Run) << dialog.choice().error.toStdString();

        ASSERT_EQ(SessionStore().save("kept", dialog.values()), QString());
        const QByteArrayList args = {"--session", "kept"};
        const std::optional<CommandLine> started = WithSavedSession(ParseCommandLine(args), args, SessionStore());
        ASSERT_TRUE(started);
        ASSERT_EQ(started->action, CommandLine::Action::Run) << started->error.toStdString();
        EXPECT_TRUE(started->deviceNamed);

        const CommandLine direct = ParseCommandLine(typed(values));
        ASSERT_EQ(direct.action, CommandLine::Action::Run) << direct.error.toStdString();
        EXPECT_TRUE(Com1Choice(*started) == Com1Choice(direct)) << "the saved session is not what the command line says";
        EXPECT_TRUE(Com1Choice(dialog.choice()) == Com1Choice(direct)) << "the dialog chose other than the command line";

        const SessionValues back = SessionValuesOf(*started);
        EXPECT_EQ(back, values);
        SessionDialog again;
        again.setValues(back);
        EXPECT_EQ(again.values(), values);
    }

    PrivateConfig m_config;
};

} // namespace

TEST(KeptOptions, EachRowsColumnsAgreeWithTheKindOfItsField)
{
    for (const CommandOption &option : CommandOptions()) {
        SCOPED_TRACE(option.longName);
        const Kind kind = OptionKind(option);
        EXPECT_EQ(option.choices != nullptr, kind == Kind::Choice);
        EXPECT_EQ(option.valueName == nullptr, kind == Kind::Switch || kind == Kind::Action);
        if (option.letters) {
            EXPECT_EQ(QByteArray(option.letters).split('|').size(), OptionChoices(option).size());
        }
        if (option.kept) {
            EXPECT_TRUE(kind == Kind::Number || kind == Kind::Choice || kind == Kind::Switch || kind == Kind::Device);
            // The dialog names every field, and the port's list stands for the loopback device.
            EXPECT_TRUE(option.label || option.id == CommandOption::Id::Loopback);
        }
        // Its default is a legal value, one the parser takes back.
        if (const QString fallback = OptionDefault(option); !fallback.isEmpty()) {
            const CommandLine parsed = ParseCommandLine({"--" + QByteArray(option.longName) + '=' + fallback.toLocal8Bit()});
            EXPECT_EQ(parsed.action, CommandLine::Action::Run) << parsed.error.toStdString();
            EXPECT_TRUE(Com1Choice(parsed) == Com1Choice(CommandLine()));
        }
    }
}

TEST_F(KeptOptionsTest, EveryValueOfEveryKeptOptionComesBackFromASavedSession)
{
    const SessionValues base = SessionValuesOf(ParseCommandLine({"--port=/dev/ttyUSB0"}));
    QList<Kind> kinds;
    for (const CommandOption &option : CommandOptions()) {
        if (!option.kept)
            continue;
        kinds << OptionKind(option);
        for (const QString &value : legalValues(option)) {
            SCOPED_TRACE("--" + std::string(option.longName) + " " + value.toStdString());
            roundTrip(withValue(base, option, value));
        }
    }
    for (const Kind kind : {Kind::Number, Kind::Choice, Kind::Switch, Kind::Device})
        EXPECT_TRUE(kinds.contains(kind)) << "no kept option of kind " << int(kind) << " was tried";
}

TEST_F(KeptOptionsTest, AllKeptOptionsAwayFromTheirDefaultsAtOnceComeBack)
{
    // Each value the last of its option's choices, as far as the options allow
    // together (RTS is the line's own only without hardware flow control).
    SessionValues values = SessionValuesOf(ParseCommandLine({"--port=rfc2217://127.0.0.1:2217", "--reconnect"}));
    for (const CommandOption &option : CommandOptions()) {
        if (option.kept && OptionKind(option) == Kind::Choice)
            values.insert(QLatin1String(option.longName), OptionChoices(option).constLast());
    }
    values.insert("baudrate", "250000");
    values.insert("flow", "soft");
    values.insert("rts", "on");
    values.insert("dtr", "on");
    SCOPED_TRACE(typed(values).join(' ').toStdString());
    roundTrip(values);
    roundTrip(withValue(values, FindCommandOption(CommandOption::Id::Loopback), "on"));
}
