#pragma once
// Points the standard logger at a fresh log file for each test and reads
// back what was written.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "log/log.h"
#include "support/temp_dir.h"

namespace rza::log::testing {

class LogFileFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(UseLogfile(path_));
    SetLevel(INFO);
  }
  void TearDown() override { SetLevel(INFO); }

  std::string Contents() const { return rza::testing::ReadFile(path_); }

  // The lines written so far, without their line breaks.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    std::istringstream in(Contents());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // The lines with the date and time (the first two words) taken off.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const std::string& l : Lines()) {
      size_t first = l.find(' ');
      size_t second = first == std::string::npos ? first : l.find(' ', first + 1);
      out.push_back(second == std::string::npos ? l : l.substr(second + 1));
    }
    return out;
  }

  rza::testing::TempDir dir_{"rza-log"};
  std::string path_ = dir_.Path("test.log");
};

}  // namespace rza::log::testing
