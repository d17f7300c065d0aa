#include "core/errors/error.h"

#include <gtest/gtest.h>

namespace {

namespace errors = rza::core::errors;

constexpr errors::Code kGone{"gone"};
constexpr errors::Code kOther{"other"};

// The kind travels with copies and is told apart by the code alone: the same
// text without the code, or with another code, is not of that kind.
TEST(Code, KindIsTheCodeNotTheText) {
  const errors::Error gone = errors::New("resource gone", kGone);
  errors::Error copy = gone;
  EXPECT_TRUE(copy.Is(kGone));
  EXPECT_FALSE(copy.Is(kOther));
  EXPECT_FALSE(errors::New("resource gone").Is(kGone));
  EXPECT_FALSE(errors::New("resource gone", kOther).Is(kGone));
  EXPECT_FALSE(errors::Error().Is(kGone));
  EXPECT_EQ(gone.text(), "resource gone");
}

}  // namespace
