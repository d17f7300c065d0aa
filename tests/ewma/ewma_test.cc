#include "ewma/ewma.h"

#include <gtest/gtest.h>

#include <vector>

namespace ewma = rza::ewma;

namespace {

TEST(NewMovingAverage, ChoosesTheKindByAge) {
  EXPECT_NE(dynamic_cast<ewma::SimpleEWMA*>(ewma::NewMovingAverage().get()), nullptr);
  EXPECT_NE(dynamic_cast<ewma::SimpleEWMA*>(ewma::NewMovingAverage(30).get()), nullptr);
  EXPECT_NE(dynamic_cast<ewma::VariableEWMA*>(ewma::NewMovingAverage(5).get()), nullptr);
  EXPECT_NE(dynamic_cast<ewma::VariableEWMA*>(ewma::NewMovingAverage(30.5).get()), nullptr);
}

TEST(SimpleEWMA, ZeroAverageTakesTheNextSampleWhole) {
  ewma::SimpleEWMA a;
  a.Add(5);
  EXPECT_EQ(a.Value(), 5);
  a.Add(0);  // blended: 5 * (1 - 2/31)
  EXPECT_DOUBLE_EQ(a.Value(), 5 * (1 - 2.0 / 31));

  ewma::SimpleEWMA z;
  z.Add(0);
  EXPECT_EQ(z.Value(), 0);
  z.Add(7);
  EXPECT_EQ(z.Value(), 7);
  z.Add(0);
  z.Set(0);
  z.Add(3);
  EXPECT_EQ(z.Value(), 3);
}

TEST(SimpleEWMA, BlendsWithDecayTwoThirtyFirsts) {
  ewma::SimpleEWMA a;
  a.Add(10);
  a.Add(20);
  EXPECT_DOUBLE_EQ(a.Value(), 20 * 0.06451612903225806 + 10 * (1 - 0.06451612903225806));
}

TEST(VariableEWMA, WarmsUpOnTenSamples) {
  struct Case {
    double age;
    std::vector<double> samples;
    double want;
  };
  const Case cases[] = {
      {1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0},                        // still warming up
      {1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 42}, 42},                   // decay 1: the 11th exactly
      {5, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 9}, 9 / 3.0 + 3 * 2 / 3.0},  // mean 3 blended, decay 1/3
      {5, {1, 1, 1, 1, 1, 1, 1, 1, 1, 21, 0}, 2},  // mean of ten is 3, then 0 blended
  };
  for (const auto& c : cases) {
    ewma::VariableEWMA a(2 / (c.age + 1));
    for (double s : c.samples) a.Add(s);
    EXPECT_DOUBLE_EQ(a.Value(), c.want) << "age " << c.age << " n " << c.samples.size();
  }
}

TEST(VariableEWMA, SetEndsTheWarmUp) {
  ewma::VariableEWMA a(2.0 / 6);
  a.Add(100);
  a.Set(4);
  EXPECT_EQ(a.Value(), 4);
  a.Add(1);  // blended, not summed
  EXPECT_DOUBLE_EQ(a.Value(), 1 / 3.0 + 4 * 2 / 3.0);
}

}  // namespace
