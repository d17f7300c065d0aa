// The package's values are built by Init, in the program's start-up, and not
// before: a decoder used without it would find no opcodes and no errors.

#include <gtest/gtest.h>

#include "agents/proto/divoz/frame.h"
#include "agents/proto/divoz/init.h"
#include "agents/proto/divoz/opcodes.h"
#include "agents/proto/divoz/registry.h"

namespace divoz = rza::agents::proto::divoz;

namespace {

TEST(DivozInit, BuildsTheTablesOnceAndNotBefore) {
  EXPECT_TRUE(divoz::opcodes.empty());
  EXPECT_TRUE(divoz::knownAuthClasses.empty());
  EXPECT_FALSE(divoz::errInvalidPayload);
  EXPECT_FALSE(divoz::errCorruptFrame);
  EXPECT_FALSE(divoz::errEOF);

  divoz::Init();
  ASSERT_EQ(divoz::opcodes.size(), 16u);
  EXPECT_EQ(divoz::opcodes.count(0x04), 0u);
  EXPECT_EQ(divoz::opcodeString(0x0A), "EXECUTE");
  EXPECT_TRUE(divoz::opcodes.at(0x0A).isRequest);
  EXPECT_NE(divoz::opcodes.at(0x08).procRsp, nullptr);
  EXPECT_EQ(
      divoz::knownAuthClasses,
      (std::set<std::string, std::less<>>{"org.apache.cassandra.auth.PasswordAuthenticator"}));
  EXPECT_EQ(divoz::errCorruptFrame.text(), "corrupt frame");
  EXPECT_EQ(divoz::errInvalidPayload.text(), "invalid payload");
  EXPECT_EQ(divoz::errEOF.text(), "EOF");
  EXPECT_TRUE(divoz::preparedStmts.empty());

  // Later calls leave what the decoders added alone.
  EXPECT_TRUE(divoz::rememberAuthClass("com.example.Auth"));
  divoz::registerPrepared("id", {7, "select", "ks"});
  divoz::Init();
  EXPECT_EQ(divoz::knownAuthClasses.size(), 2u);
  EXPECT_EQ(divoz::preparedStmts.size(), 1u);
}

}  // namespace
