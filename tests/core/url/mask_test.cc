// Password masking of URL texts, parsed or not.

#include "core/url/mask.h"

#include <gtest/gtest.h>

namespace rza::core::url {
namespace {

TEST(MaskPasswordInText, ProxySettingForms) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://u:p@h:1", "http://u:....@h:1"},
      {"http://u:@h:1", "http://u:...@h:1"},
      {"http://u@h:1", "http://u@h:1"},
      {"http://h:1", "http://h:1"},
      // An '@' in the password: everything up to the last one is masked.
      {"socks5://u:p@ss@h", "socks5://u:....@h"},
      {"u:p@h:1", "u:....@h:1"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(MaskPasswordInText(in), want) << in;
}

TEST(MaskPassword, ParsedURL) {
  auto [u, err] = Parse("socks5://agent:s3cret@proxy:1080");
  ASSERT_FALSE(err);
  EXPECT_EQ(MaskPassword(u), "socks5://agent:....@proxy:1080");
  EXPECT_EQ(u.user->password, "s3cret");  // the caller's URL is not changed
}

}  // namespace
}  // namespace rza::core::url
