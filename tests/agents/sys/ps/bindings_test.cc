/*
 * Checks the bindings value. Its text is either a comma list of address:port items or
 * "name@(list)"; ParseBindings turns that text into an optional value that is empty for any
 * malformed text. Addresses are rewritten to canonical form, and the list is sorted only when
 * resolving. String and GetBinds give back the text, while Equal and Contains compare two values,
 * with an empty value treated as a case of its own.
 */
#include "agents/sys/ps/bindings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ps = rza::agents::sys::ps;
using ::testing::ElementsAre;

namespace {

// Parses without resolving, so the list keeps its input order.
ps::MaybeBindings P(std::string_view text) { return ps::ParseBindings(text, false); }

TEST(ParseBindings, TextFormsThatParse) {
  struct Case {
    std::string text;
    std::vector<std::string> bind;
    std::string container;
    std::string string_form;
  } cases[] = {
      {"127.0.0.1:8778", {"127.0.0.1:8778"}, "", "127.0.0.1:8778"},
      {"127.0.0.1:8778,[::1]:8778",
       {"127.0.0.1:8778", "[::1]:8778"},
       "",
       "127.0.0.1:8778,[::1]:8778"},
      // Canonical forms, input order kept, duplicates kept.
      {"127.0.0.2:1,127.0.0.1:01,[::ffff:127.0.0.2]:1",
       {"127.0.0.2:1", "127.0.0.1:1", "127.0.0.2:1"},
       "",
       "127.0.0.2:1,127.0.0.1:1,127.0.0.2:1"},
      {"c1@(127.0.0.1:8778)", {"127.0.0.1:8778"}, "c1", "c1@(127.0.0.1:8778)"},
      {"HN=0123456789ab@(10.0.0.2:8778,[0:0::1]:8778)",
       {"10.0.0.2:8778", "[::1]:8778"},
       "HN=0123456789ab",
       "HN=0123456789ab@(10.0.0.2:8778,[::1]:8778)"},
  };
  for (const Case& c : cases) {
    ps::MaybeBindings b = P(c.text);
    ASSERT_TRUE(b) << c.text;
    EXPECT_EQ(b->bind, c.bind) << c.text;
    EXPECT_EQ(b->namespace_, c.container) << c.text;
    EXPECT_EQ(ps::String(b), c.string_form) << c.text;
  }
  // GetBinds gives only the list, without the container name.
  EXPECT_EQ(ps::GetBinds(P("c1@(127.0.0.1:8778)")), "127.0.0.1:8778");
}

TEST(ParseBindings, MalformedTextsGiveNone) {
  for (std::string_view text : {
           "",
           "127.0.0.1:8778,,127.0.0.1:8779",  // one bad piece spoils all
           "127.0.0.1:8778,",
           "localhost:8778",                     // no resolution
           "@(127.0.0.1:8778)",                  // empty container name
           "c1@()",                              // list part too short
           "c1@127.0.0.1:8778",                  // "@" without "@("
           "c1@(127.0.0.1:8778)@(127.0.0.1:1)",  // "@(" twice
           "c1@(127.0.0.1:8778",                 // no closing parenthesis
           "c1@(127.0.0.1:8778))",               // ")" left inside the list
           "c1@(,)",
       }) {
    // Printing String of the parse shows what, if anything, was wrongly accepted.
    EXPECT_FALSE(P(text)) << "'" << text << "' parsed as " << ps::String(P(text));
  }
}

TEST(ParseBindings, ResolvingSortsTheCombinedList) {
  ps::MaybeBindings b = ps::ParseBindings("127.0.0.2:1,127.0.0.1:1,[::1]:5", true);
  ASSERT_TRUE(b);
  EXPECT_THAT(b->bind, ElementsAre("127.0.0.1:1", "127.0.0.2:1", "[::1]:5"));
  EXPECT_FALSE(ps::ParseBindings("127.0.0.1:1,", true));
}

TEST(NewBindings, NormalisesWithoutCheckingTheContainer) {
  // NewBindings accepts any container name, even one containing "@(", and brackets a bare IPv6
  // address: "::1:80" becomes "[::1]:80".
  ps::MaybeBindings b = ps::NewBindings({"127.0.0.1:0080", "::1:80"}, "any name@(");
  ASSERT_TRUE(b);
  EXPECT_THAT(b->bind, ElementsAre("127.0.0.1:80", "[::1]:80"));
  EXPECT_EQ(b->namespace_, "any name@(");
  // An empty list, or any single bad address, gives an empty value.
  EXPECT_FALSE(ps::NewBindings({}, "c1"));
  EXPECT_FALSE(ps::NewBindings({"127.0.0.1:80", "nonsense"}, ""));
}

TEST(Bindings, NoneAndEmptyTexts) {
  ps::MaybeBindings none;
  // An empty value prints as empty text and equals only another empty value.
  EXPECT_EQ(ps::GetBinds(none), "");
  EXPECT_EQ(ps::String(none), "");
  EXPECT_TRUE(ps::Equal(none, none));
  EXPECT_FALSE(ps::Equal(none, P("127.0.0.1:1")));
  EXPECT_FALSE(ps::Equal(P("127.0.0.1:1"), none));
}

TEST(Bindings, EqualComparesTheTextForms) {
  EXPECT_TRUE(ps::Equal(P("c1@(127.0.0.1:1,127.0.0.2:1)"), P("c1@(127.0.0.1:01,127.0.0.2:1)")));
  // Since the canonical texts are compared, order and container matter but leading zeros do not.
  EXPECT_FALSE(ps::Equal(P("127.0.0.1:1,127.0.0.2:1"), P("127.0.0.2:1,127.0.0.1:1")));
  EXPECT_FALSE(ps::Equal(P("c1@(127.0.0.1:1)"), P("127.0.0.1:1")));
}

TEST(Bindings, Contains) {
  const std::string A = "127.0.0.1:1", B = "127.0.0.2:1", C = "[::1]:1";
  // in builds a value from a container name and an address list.
  auto in = [](std::string c, std::vector<std::string> binds) { return ps::NewBindings(binds, c); };
  struct Case {
    const char* what;
    ps::MaybeBindings self, other;
    bool want;
  } cases[] = {
      {"both none", std::nullopt, std::nullopt, true},
      {"self none", std::nullopt, in("c", {A}), false},
      {"other none", in("c", {A}), std::nullopt, false},
      {"superset in any order", in("c", {A, B, C}), in("c", {C, A}), true},
      {"superset lacking one", in("c", {A, B, C}), in("c", {C, "127.0.0.9:1"}), false},
      {"same list", in("c", {A, B}), in("c", {A, B}), true},
      // Equal lengths compare as sets: the descriptors come in any order.
      {"same addresses, other order", in("c", {A, B}), in("c", {B, A}), true},
      {"same length, other address", in("c", {A, B}), in("c", {A, C}), false},
      {"shorter", in("c", {A}), in("c", {A, B}), false},
      {"other container", in("c1", {A}), in("c2", {A}), false},
      {"host and container", in("", {A}), in("c", {A}), false},
      {"duplicates in other", in("c", {A, B}), in("c", {A, A}), true},
      // A prefix of an address is not the address.
      {"prefix", in("c", {"127.0.0.1:10", B}), in("c", {A}), false},
  };
  // Contains holds when both values are empty, or when the containers match and every address of
  // other appears whole in self.
  for (const Case& c : cases) EXPECT_EQ(ps::Contains(c.self, c.other), c.want) << c.what;
}

}  // namespace
