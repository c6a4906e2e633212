// Load diagnostics: the lists, the file-error lines and both reports, to
// the byte; GetMessages, both lists in the order recorded.
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace {

// Pins the report format byte for byte: a count line, then one message per line, each ended by CR
// LF. The wording "There where" is part of the expected bytes, and the count line is there even
// when the list is empty.
TEST(Diagnostics, Reports)
{
    CPhraseEngine engine;
    EXPECT_EQ(engine.ErrorReport(), "There where 0 errors on the last load\r\n");
    EXPECT_EQ(engine.WarningReport(), "There where 0 warnings on the last load\r\n");

    engine.AddError("E");
    EXPECT_EQ(engine.ErrorReport(), "There where 1 errors on the last load\r\nE\r\n");

    engine.AddWarning("A");
    engine.AddWarning("B");
    // The report lists the newest warning first, so A then B comes out as B, A, while GetWarnings
    // below gives the same two in the order added.
    const std::string warnings = "There where 2 warnings on the last load\r\nB\r\nA\r\n";
    EXPECT_EQ(engine.WarningReport(), warnings);
    EXPECT_EQ(engine.WarningReport(), warnings);  // asking changes nothing
    EXPECT_EQ(engine.GetWarnings(), (std::vector<std::string>{"A", "B"}));

    engine.ClearWarnings();
    EXPECT_EQ(engine.WarningReport(), "There where 0 warnings on the last load\r\n");
    EXPECT_EQ(engine.GetErrors().size(), 1u);  // the other list stays
    engine.ClearErrors();
    EXPECT_EQ(engine.ErrorReport(), "There where 0 errors on the last load\r\n");
}

TEST(Diagnostics, ReportsOfALoad)
{
    CPhraseEngine engine;
    gw_test::LoadPhraseText(engine, "a)\n{x}\n{SetMaxLength}3\n");
    EXPECT_EQ(engine.ErrorReport(),
              "There where 1 errors on the last load\r\n"
              "Error: line 2: unrecongized keyword\r\n");
    EXPECT_EQ(engine.WarningReport(),
              "There where 3 warnings on the last load\r\n"
              "Warning: line 3 sets a suspicouly low maximum length\r\n"
              "Warning: Item ending on line 1 has mis-matched ()\r\n"
              "Warning: line 1 has mis-matched ()\r\n");
    // The next load starts both lists afresh.
    gw_test::LoadPhraseText(engine, "fine\n");
    EXPECT_EQ(engine.ErrorReport(), "There where 0 errors on the last load\r\n");
    EXPECT_EQ(engine.WarningReport(), "There where 0 warnings on the last load\r\n");
}

TEST(Diagnostics, FileErrorLines)
{
    struct Case {
        int cause;
        const char* line;
    };
    // Causes 0 to 14 each have their own name; 15, negative values and both ends of the int range
    // must fall back to "unknown". Each line ends in a colon and a space with nothing behind.
    const Case cases[] = {
        {0, "wtf: "}, {1, "?: "}, {2, "fileNotfound: "}, {3, "badPath: "},
        {4, "tooManyOpenFiles: "}, {5, "accessDenied: "}, {6, "invalidFile: "},
        {7, "removeCurrentDir: "}, {8, "directoryFull: "}, {9, "badSeek: "},
        {10, "hardIO: "}, {11, "sharingViolation: "}, {12, "lockViolation: "},
        {13, "diskFull: "}, {14, "endOfFile: "}, {15, "unknown: "}, {-1, "unknown: "},
        {INT_MIN, "unknown: "}, {INT_MAX, "unknown: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        // A fresh engine for each cause keeps the count in the report at 1.
        CPhraseEngine engine;
        // The second argument, 1234, must not appear in the recorded line.
        CFileException e(c.cause, 1234);
        engine.ReportFileError(e);
        EXPECT_EQ(engine.GetErrors(), std::vector<std::string>{c.line});
        EXPECT_EQ(engine.ErrorReport(),
                  std::string("There where 1 errors on the last load\r\n") + c.line + "\r\n");
        // Reporting leaves the caller's exception as it was.
        EXPECT_EQ(e.m_cause, c.cause);
    }
}

TEST(Diagnostics, MissingFileReport)
{
    CPhraseEngine engine;
    // A file that can't be opened makes the load return false and records the same line as cause 2
    // in the table above.
    EXPECT_FALSE(engine.LoadPhraseFile(gw_test::TempDir() + "/nothing here.phr"));
    EXPECT_EQ(engine.ErrorReport(), "There where 1 errors on the last load\r\nfileNotfound: \r\n");
    EXPECT_EQ(engine.WarningReport(), "There where 0 warnings on the last load\r\n");
}

// GetMessages: warnings and errors together in the order recorded, as
// gabblewit-cli --check writes them, across loads.
using Lines = std::vector<std::string>;

TEST(Messages, InTheOrderRecorded)
{
    CPhraseEngine e;
    EXPECT_EQ(e.GetMessages(), Lines{});
    e.AddWarning("w1");
    e.AddError("e1");
    e.AddWarning("w2");
    e.AddError("e2");
    EXPECT_EQ(e.GetMessages(), (Lines{"w1", "e1", "w2", "e2"}));
    // Clearing one kind takes w1 and w2 out of the merged list and leaves e1 and e2 in their
    // order; w3, added later, goes behind them.
    e.ClearWarnings();
    EXPECT_EQ(e.GetMessages(), (Lines{"e1", "e2"}));
    e.AddWarning("w3");
    EXPECT_EQ(e.GetMessages(), (Lines{"e1", "e2", "w3"}));
    e.ClearErrors();
    EXPECT_EQ(e.GetMessages(), Lines{"w3"});
}

TEST(Messages, EachLoadHasItsOwn)
{
    CPhraseEngine e;
    // The load returns true although it records an error: an unknown keyword does not make it
    // fail.
    ASSERT_TRUE(gw_test::LoadPhraseText(e, "a)\n{Foo}\n"));
    EXPECT_EQ(e.GetMessages(), (Lines{"Warning: line 1 has mis-matched ()",
                                      "Warning: Item ending on line 1 has mis-matched ()",
                                      "Error: line 2: unrecongized keyword"}));
    // Within one line the keyword error comes first, then the bracket warnings for the line and
    // for its item. Nothing of the first load may remain.
    ASSERT_TRUE(gw_test::LoadPhraseText(e, "{Bar}x)\n"));
    EXPECT_EQ(e.GetMessages(), (Lines{"Error: line 1: unrecongized keyword", "Warning: line 1 has mis-matched ()",
                                      "Warning: Item ending on line 1 has mis-matched ()"}));
}

}  // namespace
