#include "core/fault/fault.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace fault = rza::core::fault;

namespace {

[[gnu::noinline]] void RaiseDeep() { fault::Raise("deep fault"); }

[[gnu::noinline]] int LibraryThrow() {
  std::vector<int> v;
  return v.at(3);  // std::out_of_range from inside the library
}

TEST(Fault, CarriesTheStackWhereItWasRaised) {
  try {
    RaiseDeep();
    FAIL();
  } catch (const fault::Fault& f) {
    EXPECT_STREQ(f.what(), "deep fault");
    EXPECT_NE(f.stack().ToString().find("RaiseDeep"), std::string::npos) << f.stack().ToString();
  }
}

TEST(Fault, LibraryExceptionsGetTheThrowSiteStack) {
  try {
    LibraryThrow();
    FAIL();
  } catch (...) {
    auto e = std::current_exception();
    EXPECT_NE(fault::Describe(e).find("vector"), std::string::npos);
    std::string st = fault::CurrentStack(e).ToString();
    EXPECT_NE(st.find("LibraryThrow"), std::string::npos) << st;
  }
}

TEST(Fault, DescribeUnknown) {
  try {
    throw 42;
  } catch (...) {
    EXPECT_EQ(fault::Describe(std::current_exception()), "unknown exception");
  }
  EXPECT_EQ(fault::Describe(nullptr), "<nil>");
}

}  // namespace
