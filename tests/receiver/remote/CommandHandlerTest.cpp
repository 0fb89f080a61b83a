/*
 * Tests TCommandHandler, which splits a command text at its name separator, finds the entry by
 * name without regard to case and calls that entry's list, call or text callback. A text with no
 * separator can still match a registered name that begins it, and a text that matches nothing goes
 * to the unknown-command handler if one is set. The fixture registers text, list, call and empty
 * entries, and every callback appends a line to log.
 */
#include "receiver/remote/CommandHandler.h"

#include <gtest/gtest.h>

namespace tarvo::receiver {
namespace {

// A dispatcher as the remote-control window builds it ("|" between name and parameters),
// with one list entry and one call entry beside the text entries; every call is logged.
class CommandHandlerTest : public ::testing::Test {
protected:
    CommandHandlerTest()
    {
        for (const char* name : {"GET_DEVICE_STATUS", "SET", "SET_TIME"})
            handler.AddCommand(name, [this, name](const QString& text) { log << QString("%1(%2)").arg(name, text); });
        TCommandData list;
        list.OnList = [this](const QStringList& parts) { log << "LIST(" + parts.join('/') + ")"; };
        // A list entry also has OnText, which must stay unused because OnList takes precedence.
        list.OnText = [this](const QString&) { log << "never: the list callback comes first"; };
        handler.AddCommand("ZONES", list);
        TCommandData call;
        call.OnCall = [this] { log << "CALL"; };
        handler.AddCommand("PING", call);
        // An entry with no callbacks at all still counts as handled.
        handler.AddCommand("EMPTY", TCommandData{});
    }

    // "|" splits the name from the parameters, and "," splits the parameters of list entries.
    TCommandHandler handler = TCommandHandler('|', ',');
    QStringList log;
};

TEST_F(CommandHandlerTest, RoutesByName)
{
    struct TCase {
        const char* what;
        QString text;
        bool handled;
        QStringList calls;
    };
    const TCase cases[] = {
        {"name and parameters", "GET_DEVICE_STATUS|a,b", true, {"GET_DEVICE_STATUS(a,b)"}},
        {"names compare without regard to case", "get_device_status", true, {"GET_DEVICE_STATUS()"}},
        {"only the first separator splits", "SET_TIME|x|y", true, {"SET_TIME(x|y)"}},
        {"a list entry gets the parameters split", "ZONES|1, 2,3", true, {"LIST(1/2/3)"}},
        {"a call entry gets no parameters", "PING|whatever", true, {"CALL"}},
        {"an entry without callbacks still handles", "EMPTY|x", true, {}},
        {"no separator: a name that begins the text takes the rest", "SET_TIMEnow", true, {"SET(_TIMEnow)"}},
        {"the prefix compares with regard to case", "set_timenow", false, {"UNKNOWN(set_timenow)"}},
        {"a separator rules the prefix out", "SETX|1", false, {"UNKNOWN(SETX|1)"}},
        {"an unregistered name", "FOO|x", false, {"UNKNOWN(FOO|x)"}},
    };
    // Unknown texts are logged whole, separators included, and Execute then returns false.
    handler.SetOnUnknownCommand([this](const QString& text) { log << "UNKNOWN(" + text + ")"; });
    for (const TCase& c : cases) {
        log.clear();
        EXPECT_EQ(handler.Execute(c.text), c.handled) << c.what;
        EXPECT_EQ(log, c.calls) << c.what;
    }
}

TEST_F(CommandHandlerTest, WithoutAnUnknownHandlerAnUnknownNameIsDropped)
{
    EXPECT_FALSE(handler.Execute("FOO|x"));
    EXPECT_TRUE(log.isEmpty());
}

TEST(CommandHandler, SeparatorsAndDuplicates)
{
    QStringList log;
    // The default constructor uses "_" for both separators, so "GET_A_B" splits at its first "_".
    TCommandHandler underscores; // both "_"
    underscores.AddCommand("GET", [&](const QString& t) { log << "first " + t; });
    // Names compare without regard to case, so this registers the same name a second time.
    underscores.AddCommand("get", [&](const QString& t) { log << "second " + t; });
    EXPECT_TRUE(underscores.Execute("GET_A_B"));
    EXPECT_EQ(log, QStringList{"first A_B"}) << "a name registered twice keeps its first callback";

    log.clear();
    // Only the name separator changes; list parameters still split at "_".
    TCommandHandler pipe = TCommandHandler::CreateWithNameSeparator('|');
    TCommandData list;
    list.OnList = [&](const QStringList& parts) { log << parts.join('/'); };
    pipe.AddCommand("L", list);
    EXPECT_TRUE(pipe.Execute("L|a_b"));
    EXPECT_EQ(log, QStringList{"a/b"}) << "the parameter separator stays \"_\"";
}

} // namespace
} // namespace tarvo::receiver
