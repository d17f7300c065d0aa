#pragma once
// The shared check of the answer tables: whether an answer came, and its status.

#include <gtest/gtest.h>

#include <string>

#include "api-client/services.h"

namespace rza::testing {

inline void ExpectResponse(const api_client::Reply& r, bool has_response, int status,
                           const std::string& status_text) {
  EXPECT_EQ(r.response.has_value(), has_response);
  if (r.response) {
    EXPECT_EQ(r.response->StatusCode, status);
    EXPECT_EQ(r.response->Status, status_text);
  }
}

}  // namespace rza::testing
