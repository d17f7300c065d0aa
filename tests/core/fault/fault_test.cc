#include "core/fault/fault.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "core/fault/dwfl_library.h"
#include "core/fault/symbolizer.h"

namespace fault = rza::core::fault;

namespace {

bool LibdwLoaded() { return ::dlopen("libdw.so.1", RTLD_LAZY | RTLD_NOLOAD) != nullptr; }

// Read before any test runs: a program that links libdw has it from the start.
const bool g_libdw_at_start = LibdwLoaded();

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

[[gnu::noinline]] int NamedFunction(int x) { return x * 3 + 1; }

uintptr_t AddressOf(int (*fn)(int)) { return reinterpret_cast<uintptr_t>(fn); }

TEST(Symbolizer, LoadsLibdwOnlyWhenFirstNamingAnAddress) {
  EXPECT_FALSE(g_libdw_at_start);
  fault::Symbolizer sym;
  auto s = sym.Lookup(AddressOf(NamedFunction));
  ASSERT_TRUE(s.has_value());
  EXPECT_NE(s->function.find("NamedFunction"), std::string::npos) << s->function;
  EXPECT_NE(s->file.find("fault_test.cc"), std::string::npos) << s->file;
  EXPECT_GT(s->line, 0);
  EXPECT_TRUE(LibdwLoaded());
}

TEST(Symbolizer, WithoutLibdwNamesNothing) {
  EXPECT_FALSE(fault::OpenDwflLibrary("libdw-missing.so.0").has_value());
  // A library that loads but is not libdw.
  EXPECT_FALSE(fault::OpenDwflLibrary("libz.so.1").has_value());
  fault::Symbolizer sym(nullptr);
  EXPECT_FALSE(sym.Lookup(AddressOf(NamedFunction)).has_value());
}

}  // namespace
