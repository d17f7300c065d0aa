// Every decoder test runs with the package's values built, as the program
// builds them at start-up.

#include <gtest/gtest.h>

#include "agents/proto/divoz/init.h"

namespace {

class DivozInit : public ::testing::Environment {
 public:
  void SetUp() override { rza::agents::proto::divoz::Init(); }
};

[[maybe_unused]] ::testing::Environment* const kInit =
    ::testing::AddGlobalTestEnvironment(new DivozInit);

}  // namespace
