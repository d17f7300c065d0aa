/*
 * Checks the Go-style print forms of a line logger through FakeLineLogger, which keeps each line
 * it writes for Lines() to return. Print puts a space only between two operands that are not
 * strings, Println spaces every operand and adds a newline, and Printf fills each "{}" in turn.
 * The Fatal and Panic families first write the same line, then throw FatalExit or a Fault that
 * carries it.
 */
#include "core/log/logger.h"

#include <gtest/gtest.h>

#include "core/errors/error.h"
#include "support/fake_line_logger.h"

namespace {

using rza::testing::FakeLineLogger;

TEST(LineLogger, PrintFormatAndLineForms) {
  FakeLineLogger l;
  l.Print("a", 1, 2, "b", 0.5);
  l.Println("a", 1, "b", rza::core::errors::New("e"));
  l.Printf("{} of {}", 3, "x");
  EXPECT_EQ(l.Lines(), (std::vector<std::string>{"a1 2b0.5", "a 1 b e\n", "3 of x"}));
}

TEST(LineLogger, FatalFamilyWritesTheLineThenExits) {
  FakeLineLogger l;
  EXPECT_THROW(l.Fatalln("unable to create client for", "x", ":", "boom"), rza::testing::FatalExit);
  EXPECT_THROW(l.Fatalf("n={}", 1), rza::testing::FatalExit);
  EXPECT_THROW(l.Fatal("a", "b"), rza::testing::FatalExit);
  EXPECT_EQ(l.Lines(),
            (std::vector<std::string>{"unable to create client for x : boom\n", "n=1", "ab"}));
}

TEST(LineLogger, PanicFamilyRaisesAFaultWithTheLine) {
  FakeLineLogger l;
  try {
    l.Panicln("bad", 7);
    FAIL() << "no fault";
  } catch (const rza::core::fault::Fault& f) {
    EXPECT_STREQ(f.what(), "bad 7\n");
  }
  EXPECT_THROW(l.Panicf("x{}", 1), rza::core::fault::Fault);
  EXPECT_THROW(l.Panic("y"), rza::core::fault::Fault);
  EXPECT_EQ(l.Lines(), (std::vector<std::string>{"bad 7\n", "x1", "y"}));
}

}  // namespace
