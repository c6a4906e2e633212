// GetMessages: warnings and errors together in the order recorded, as
// gabblewit-cli --check writes them, across loads.
#include <gtest/gtest.h>

#include "support.h"

using Lines = std::vector<std::string>;

TEST(Messages, InTheOrderRecorded)
{
    // The engine is used without a load here, so the list holds just what the test records.
    CPhraseEngine e;
    EXPECT_EQ(e.GetMessages(), Lines{});
    e.AddWarning("w1");
    e.AddError("e1");
    e.AddWarning("w2");
    e.AddError("e2");
    EXPECT_EQ(e.GetMessages(), (Lines{"w1", "e1", "w2", "e2"}));
    // Clearing one kind takes its lines out of the joint list and leaves the other kind in order;
    // a later message still goes to the end.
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
    ASSERT_TRUE(gw_test::LoadPhraseText(e, "a)\n{Foo}\n"));
    // The ) is warned of twice: when it is read, and when the line end closes its item.
    EXPECT_EQ(e.GetMessages(), (Lines{"Warning: line 1 has mis-matched ()",
                                      "Warning: Item ending on line 1 has mis-matched ()",
                                      "Error: line 2: unrecongized keyword"}));
    // In this second load the keyword comes before the ), so the error leads.
    ASSERT_TRUE(gw_test::LoadPhraseText(e, "{Bar}x)\n"));
    EXPECT_EQ(e.GetMessages(), (Lines{"Error: line 1: unrecongized keyword", "Warning: line 1 has mis-matched ()",
                                      "Warning: Item ending on line 1 has mis-matched ()"}));
}
