// The program test-api-server, as end-to-end runs start it.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "api-client/client.h"
#include "core/http/transport.h"

extern char** environ;

namespace api = rza::api_client;
namespace http = rza::core::http;

namespace {

// Runs the built test-api-server with a token file, a config it serves as agent config, a script
// and a record path. It reads the listening address from the child's stdout, makes three client
// calls, checks the server's own listing, then stops the server and checks the record file.
TEST(TestApiServerProgram, ServesRecordsAndWritesTheRecord) {
  std::string program = RZA_BINARY_DIR "/tests/support/apiserver/test-api-server";
  // Naming the directory after the pid keeps concurrent runs from sharing files.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("rza-api-prog-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "token") << "prog-token\n";
  std::ofstream(dir / "config.json") << R"({"log-level":"6"})";
  std::ofstream(dir / "script.json")
      << R"([{"method":"POST","path":"/v2/queries/samples","status":503,"json":{"error":"busy"},"times":1}])";

  // The child's stdout goes into the pipe. The parent closes its write end after spawning, so
  // fgets sees end of file if the child exits before printing.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::string token_file = (dir / "token").string(), config = (dir / "config.json").string(),
              script = (dir / "script.json").string(), record = (dir / "record.jsonl").string();
  std::vector<char*> argv = {program.data(),    const_cast<char*>("--token-file"),
                             token_file.data(), const_cast<char*>("--config"),
                             config.data(),     const_cast<char*>("--script"),
                             script.data(),     const_cast<char*>("--record"),
                             record.data(),     nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  FILE* child_out = ::fdopen(out[0], "r");
  char line[256] = {};
  ASSERT_NE(::fgets(line, sizeof line, child_out), nullptr);
  std::string first = line;
  ASSERT_EQ(first.rfind("listening on http://127.0.0.1:", 0), 0u) << first;
  // The base URI is the rest of the first line after "listening on ", with the trailing newline
  // removed.
  std::string base = first.substr(std::string("listening on ").size());
  base.pop_back();  // the line break

  api::SetBaseURI(base);
  auto transport = http::Default();
  api::Client client("prog-token", transport);
  auto cfg = client.Agents.GetConfig(3, "ro-zavur-azereza");
  EXPECT_FALSE(cfg.err) << cfg.err.text();
  EXPECT_EQ(cfg.map, (api::StringMap{{"log-level", "6"}}));
  // The first AddSamples gets the scripted 503. The script is then used up, so the identical
  // second call succeeds.
  EXPECT_EQ(client.Queries.AddSamples(std::nullopt).err.text(),
            "HTTP Status Code: 503 Service Unavailable");
  EXPECT_FALSE(client.Queries.AddSamples(std::nullopt).err);

  // The server lists the three calls it received in order, with the config fetch first.
  http::Request listing;
  listing.url = base + "/_test/requests";
  auto got = transport->Do(listing, {});
  ASSERT_FALSE(got.err);
  auto all = nlohmann::json::parse(got.value.body);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["endpoint"], "config");
  EXPECT_EQ(all[0]["method"], "GET");

  // SIGTERM must lead to a normal exit with status 0 before the record file is read.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream rec(record);
  std::string l;
  int n = 0;
  // The record holds one JSON object per line, one per request, each with an empty "refused"
  // field.
  while (std::getline(rec, l)) {
    auto j = nlohmann::json::parse(l);
    EXPECT_EQ(j["refused"], "");
    ++n;
  }
  EXPECT_EQ(n, 3);
  ::fclose(child_out);
  std::filesystem::remove_all(dir);
}

}  // namespace
