// The leveled logger: levels, line forms, prefixes, source locations, the
// fatal family, the standard logger as core::log::Logger, and whole lines
// under concurrent writers.

#include "log/log.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core/fault/fault.h"
#include "log_fixture.h"
#include "support/shape.h"

namespace {
namespace log = rza::log;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using LogTest = log::testing::LogFileFixture;

// The tag the cases below expect whenever the current level is INFO or more verbose; the WARN,
// ERROR and fatal cases run at WARN or ERROR and expect no tag.
std::string Pid() { return "pid[" + std::to_string(::getpid()) + "]"; }

// One row of the table: the level to set, the call to make at that level, and what it must leave
// in the file.
struct FormCase {
  const char* name;
  int level;
  std::function<void()> call;
  std::string want;  // the line after date and time; empty: nothing written
};

TEST_F(LogTest, LevelsPrefixesAndForms) {
  const std::string pid = Pid();
  // The rows run in order against one file, so each row sets its own level and starts from an
  // empty file.
  const std::vector<FormCase> cases = {
      {"Printf at INFO", log::INFO, [] { log::Printf("starting {}", 1); },
       "[INFO] " + pid + " starting 1"},
      {"Warn at WARN has no pid", log::WARN, [] { log::Warn("something ", "failed"); },
       "[WARN] something failed"},
      {"Warnf at INFO has the pid", log::INFO, [] { log::Warnf("x={}", 2); },
       "[WARN] " + pid + " x=2"},
      {"Printf below WARN", log::WARN, [] { log::Printf("dropped"); }, ""},
      {"Debug at INFO", log::INFO, [] { log::Debug("dropped"); }, ""},
      {"Debugln at DEBUG", log::DEBUG, [] { log::Debugln("a", 1, "b"); },
       "[DEBUG] " + pid + " a 1 b"},
      {"print form blanks only between non-texts", log::INFO,
       [] { log::Print("a", 1, 2, "b", 3.5, true); }, "[INFO] " + pid + " a1 2b3.5 true"},
      {"line form", log::INFO, [] { log::Println("a", 1, 2, "b"); }, "[INFO] " + pid + " a 1 2 b"},
      {"Write at ERROR, level ERROR", log::ERROR, [] { log::Write(log::ERROR, "e: ", 7); },
       "[ERROR] e: 7"},
      {"Write at VERBOSE, level INFO", log::INFO, [] { log::Write(log::VERBOSE, "v"); }, ""},
      {"Write at VERBOSE, level VERBOSE", log::VERBOSE, [] { log::Write(log::VERBOSE, "v"); },
       "[VERBOSE] " + pid + " v"},
      {"nothing at DISABLED", log::DISABLED, [] { log::Warn("w"); }, ""},
      {"a message ending in a line break gets no second one", log::INFO,
       [] { log::Printf("two\n"); }, "[INFO] " + pid + " two"},
  };
  for (const auto& c : cases) {
    // Emptying the file gives each row a clean slate, so Messages() holds at most the one line
    // this row wrote.
    ASSERT_TRUE(::truncate(path_.c_str(), 0) == 0);
    log::SetLevel(c.level);
    c.call();
    // An empty expectation means the file stays fully empty: no line, not even a lone line break.
    if (c.want.empty()) {
      EXPECT_EQ(Contents(), "") << c.name;
    } else {
      // Exactly one line that ends in one line break; the last row, whose text already ends in a
      // break, checks that no blank line follows it.
      EXPECT_THAT(Messages(), ElementsAre(c.want)) << c.name;
      EXPECT_EQ(Contents().back(), '\n') << c.name;
      EXPECT_EQ(Contents().find("\n\n"), std::string::npos) << c.name;
    }
  }
}

TEST_F(LogTest, LinesStartWithTheLocalDateAndTime) {
  // Reading the clock before and after the call means the stamp must equal one of the two, even
  // when a second boundary falls between them.
  time_t before = ::time(nullptr);
  log::Printf("starting");
  time_t after = ::time(nullptr);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  // At least the 19 characters of the stamp plus the blank and the level that follow it.
  ASSERT_GT(lines[0].size(), 20u);
  std::string stamp = lines[0].substr(0, 19);
  EXPECT_TRUE(rza::testing::MatchesShape(stamp, "9999/99/99 99:99:99")) << lines[0];
  // After the stamp comes one blank and then exactly what Messages() returns for the line.
  EXPECT_EQ(lines[0].substr(19), " [INFO] " + Pid() + " starting");
  char want_before[32], want_after[32];
  struct tm tmv;
  ::strftime(want_before, sizeof want_before, "%Y/%m/%d %H:%M:%S", ::localtime_r(&before, &tmv));
  ::strftime(want_after, sizeof want_after, "%Y/%m/%d %H:%M:%S", ::localtime_r(&after, &tmv));
  // Local time, not UTC: the expected strings come from localtime_r.
  EXPECT_TRUE(stamp == want_before || stamp == want_after) << stamp;
}

TEST_F(LogTest, SourceLevelAddsTheCallersFileAndLine) {
  log::SetLevel(9);  // clamped to SOURCE
  // SOURCE reads back as DEBUG; the location comes from the source flag, not from the level (see
  // SetLevelClamps).
  EXPECT_EQ(log::CurrentLevel(), log::DEBUG);
  // One past this line is the Debugf call, so the location must name the caller's line rather than
  // one inside the logger.
  const int line = __LINE__ + 1;
  log::Debugf("here");
  log::Warn("there");  // the print families carry the location too
  const int line2 = __LINE__ - 1;
  // Setting DEBUG directly clears the source flag, so the third line carries no location.
  log::SetLevel(log::DEBUG);
  log::Debugf("plain");
  // The location sits after the date and time and before the level, and it names only the file's
  // base name.
  EXPECT_THAT(Messages(),
              ElementsAre("log_test.cc:" + std::to_string(line) + ": [DEBUG] " + Pid() + " here",
                          "log_test.cc:" + std::to_string(line2) + ": [WARN] " + Pid() + " there",
                          "[DEBUG] " + Pid() + " plain"));
}

TEST_F(LogTest, SetLevelClamps) {
  // A level below DISABLED is raised to DISABLED.
  log::SetLevel(-3);
  EXPECT_EQ(log::CurrentLevel(), log::DISABLED);
  log::SetLevel(log::SOURCE);
  EXPECT_EQ(log::CurrentLevel(), log::DEBUG);
  // SOURCE keeps DEBUG as the level and sets kSource on the standard logger instead.
  EXPECT_TRUE(log::StandardLogger().Flags() & log::kSource);
  log::SetLevel(log::WARN);
  // Any level below SOURCE clears the flag again.
  EXPECT_FALSE(log::StandardLogger().Flags() & log::kSource);
}

TEST(LogLevel, NamesAndFaultOutsideTheRange) {
  const char* want[] = {"DISABLED", "FATAL", "ERROR", "WARN", "INFO", "VERBOSE", "DEBUG", "SOURCE"};
  // Levels 0 through 7 map to these names in order.
  for (int i = 0; i <= 7; ++i) EXPECT_EQ(log::LevelName(i), want[i]);
  // Values outside 0..7 raise Fault rather than returning any name.
  EXPECT_THROW(log::LevelName(8), rza::core::fault::Fault);
  EXPECT_THROW(log::LevelName(-1), rza::core::fault::Fault);
}

// Counts how often it is formatted.
struct Counted {
  // Shared counter, raised each time the value is formatted.
  int* count;
};
}  // namespace

// Formats as an int, but the printed value is the raised counter, so each formatting both counts
// and shows the count.
template <>
struct fmt::formatter<Counted> : fmt::formatter<int> {
  auto format(const Counted& c, format_context& ctx) const {
    return fmt::formatter<int>::format(++*c.count, ctx);
  }
};

namespace {
TEST_F(LogTest, ADisabledCallFormatsNothing) {
  int count = 0;
  // At INFO a Debugf call must return before formatting its arguments, so the counter stays at 0.
  log::Debugf("{}", Counted{&count});
  EXPECT_EQ(count, 0);
  // Printf formats once: the counter becomes 1 and the line shows that 1.
  log::Printf("{}", Counted{&count});
  EXPECT_EQ(count, 1);
  EXPECT_THAT(Messages(), ElementsAre("[INFO] " + Pid() + " 1"));
}

TEST_F(LogTest, FatalFamilyWritesAndExitsWithStatusOne) {
  // EXPECT_EXIT runs each call in a child process; the children write to the same path, so the
  // parent reads their lines afterwards.
  EXPECT_EXIT(log::Fatal("boom ", 1), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(log::Fatalf("boom {}", 2), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(log::Fatalln("boom", 3), ::testing::ExitedWithCode(1), "");
  // At WARN the fatal line loses the process ID tag, as Warn does at WARN.
  EXPECT_EXIT(
      {
        log::SetLevel(log::WARN);
        log::Fatal("boom 4");
      },
      ::testing::ExitedWithCode(1), "");
  // Each line comes from a child process with its own ID.
  std::vector<std::string> msgs = Messages();
  for (std::string& m : msgs) {
    size_t at = m.find("pid[");
    // at + 4 is the first digit after "pid["; for "pid[123]" at is 0 and ']' is at 7, so 7 - 0 - 4
    // = 3 digits become "N".
    if (at != std::string::npos) m.replace(at + 4, m.find(']', at) - at - 4, "N");
  }
  EXPECT_THAT(msgs, ElementsAre("[FATAL] pid[N] boom 1", "[FATAL] pid[N] boom 2",
                                "[FATAL] pid[N] boom 3", "[FATAL] boom 4"));
}

TEST_F(LogTest, AtDisabledTheFatalFamilyWritesNothingButStillExits) {
  EXPECT_EXIT(
      {
        log::SetLevel(log::DISABLED);
        log::Fatalf("boom");
      },
      ::testing::ExitedWithCode(1), "");
  // The child wrote nothing, so the parent's file is still empty.
  EXPECT_EQ(Contents(), "");
}

TEST_F(LogTest, StandardLoggerWritesWithoutLevelOrPid) {
  rza::core::log::Logger& l = log::StandardLogger();
  l.Printf("sent {} bytes", 10);
  l.Print("a", 1, 2);
  l.Println("b", 3);
  log::SetLevel(log::DISABLED);  // the plain logger ignores levels
  l.Print("still");
  // Lines keep the date and time but get no level and no process ID; Print puts a blank only
  // between the two numbers.
  EXPECT_THAT(Messages(), ElementsAre("sent 10 bytes", "a1 2", "b 3", "still"));
}

TEST_F(LogTest, StandardLoggerShowsTheCallersLocationAtSource) {
  std::shared_ptr<rza::core::log::Logger> l = log::LineLogger();
  // LineLogger hands out the same object as StandardLogger, not a copy.
  ASSERT_EQ(l.get(), &log::StandardLogger());
  log::SetLevel(log::SOURCE);
  const int line = __LINE__ + 1;
  // Println carries the caller's line at SOURCE.
  l->Println("sent", 3);
  // Output takes no caller location, so its line has none even at SOURCE.
  l->Output("no statement");
  EXPECT_THAT(Messages(),
              ElementsAre("log_test.cc:" + std::to_string(line) + ": sent 3", "no statement"));
}

TEST_F(LogTest, StandardLoggerPanicWritesThenRaises) {
  rza::core::log::Logger& l = log::StandardLogger();
  try {
    l.Panicf("bad {}", 1);
    // Reached only if Panicf returns instead of throwing.
    FAIL();
  } catch (const rza::core::fault::Fault& f) {
    // The fault's text is the message alone, without the line break the log line gets.
    EXPECT_STREQ(f.what(), "bad 1");
  }
  EXPECT_THROW(l.Panic("p", 2), rza::core::fault::Fault);
  EXPECT_THROW(l.Panicln("q", 3), rza::core::fault::Fault);
  // Each panic line is written before the throw.
  EXPECT_THAT(Messages(), ElementsAre("bad 1", "p2", "q 3"));
  // Fatalln runs in a child, which appends its line to the same file before exiting.
  EXPECT_EXIT(l.Fatalln("end"), ::testing::ExitedWithCode(1), "");
  EXPECT_THAT(Messages(), ElementsAre("bad 1", "p2", "q 3", "end"));
}

TEST_F(LogTest, AHolderOfTheStandardLoggerFollowsTheDestination) {
  // The reference is taken before the switch and must follow it.
  rza::core::log::Logger& held = log::StandardLogger();
  std::string second = dir_.Path("second.log");
  ASSERT_FALSE(log::UseLogfile(second));
  held.Print("after the switch");
  // The old file receives nothing after the switch.
  EXPECT_EQ(Contents(), "");
  EXPECT_NE(rza::testing::ReadFile(second).find("after the switch\n"), std::string::npos);
}

TEST_F(LogTest, AFailedSwitchKeepsTheDestination) {
  // Its directory does not exist, so opening fails and the message names the path.
  auto err = log::UseLogfile(dir_.Path("missing/x.log"));
  EXPECT_EQ(err.text(), "open " + dir_.Path("missing/x.log") + ": no such file or directory");
  // Nothing listens at this path, so the syslog switch fails too.
  auto err2 = log::UseSyslog("tag", std::vector<std::string_view>{dir_.Path("no.sock")});
  EXPECT_EQ(err2.text(), "Unix syslog delivery error");
  log::Printf("still here");
  // Both failures left the first log file in place.
  EXPECT_THAT(Messages(), ElementsAre("[INFO] " + Pid() + " still here"));
}

// Eight tasks log long lines at once; every line must come out whole.
TEST_F(LogTest, ConcurrentLinesNeverInterleave) {
  constexpr int kThreads = 8, kLines = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread has its own letter and length (200 + 97 t, so 200 to 879 bytes), so a torn or
      // mixed line shows up as a wrong letter or a wrong length.
      std::string payload(200 + t * 97, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        // Odd lines use Printf and even lines Println; both give "t<t> n<i> <payload>".
        if (i % 2) {
          log::Printf("t{} n{} {}", t, i, payload);
        } else {
          log::Println("t" + std::to_string(t), "n" + std::to_string(i), payload);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kLines));
  // Each message must start with this, up to the thread number.
  const std::string head = "[INFO] " + Pid() + " t";
  int total = 0;
  for (const std::string& m : Messages()) {
    ASSERT_EQ(m.compare(0, head.size(), head), 0) << m.substr(0, 120);
    int t = -1, i = -1, used = 0;
    // %n stores the offset just past the blank after the index and is not counted, so a full match
    // returns 2 and the rest of the message must be exactly the payload.
    ASSERT_EQ(std::sscanf(m.c_str() + head.size(), "%d n%d %n", &t, &i, &used), 2) << m;
    ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kLines) << m.substr(0, 120);
    EXPECT_EQ(m.substr(head.size() + used), std::string(200 + t * 97, static_cast<char>('a' + t)));
    // No line may appear twice; together with the total below, none may be missing.
    EXPECT_FALSE(seen[t][i]);
    seen[t][i] = true;
    ++total;
  }
  EXPECT_EQ(total, kThreads * kLines);
}

}  // namespace
