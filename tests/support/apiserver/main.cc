// test-api-server: the project's test server of the monitoring service's REST
// API, as a program for end-to-end runs.
//
//   test-api-server [--host 127.0.0.1] [--port 0] [--token-file FILE]
//                   [--config FILE] [--credentials FILE] [--credential-type TEXT]
//                   [--script FILE] [--record FILE]
//
// The expected bearer token comes from --token-file or the environment
// variable RZA_TEST_API_TOKEN (never from the command line, which other users
// can read). --config and --credentials name JSON objects of texts served by
// the configuration fetch and the credentials endpoint; --script names a JSON
// array of rules {"method","path" (regex, with /v2),"times", and the answer:
// "status","body" or "json","delay_ms","location","headers"}. On start it
// prints "listening on http://HOST:PORT" on standard output. --record writes
// every recorded request as one JSON line when the server stops (SIGTERM or
// SIGINT). While it runs, GET /_test/requests lists the requests, POST
// /_test/script adds a rule, POST /_test/reset clears requests and rules.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "apiserver/api_server.h"

namespace api = rza::testing::apiserver;

namespace {
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "test-api-server: cannot read " << path << "\n";
    std::exit(2);
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::map<std::string, std::string> ReadTextMap(const std::string& path) {
  return nlohmann::json::parse(ReadFile(path)).get<std::map<std::string, std::string>>();
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}
}  // namespace

int main(int argc, char** argv) {
  api::Options opts;
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  if (argc % 2 == 0) {
    std::cerr << "test-api-server: options come in pairs (--name value)\n";
    return 2;
  }
  if (args.count("--host")) opts.host = args["--host"];
  if (args.count("--port")) opts.port = std::atoi(args["--port"].c_str());
  if (args.count("--token-file")) {
    opts.token = Trim(ReadFile(args["--token-file"]));
  } else if (const char* t = std::getenv("RZA_TEST_API_TOKEN")) {
    opts.token = t;
  }
  if (opts.token.empty()) {
    std::cerr << "test-api-server: no token (--token-file or RZA_TEST_API_TOKEN)\n";
    return 2;
  }

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // before the server's threads start

  api::Server server(opts);
  if (server.Port() <= 0) {
    std::cerr << "test-api-server: cannot listen on " << opts.host << "\n";
    return 1;
  }
  if (args.count("--config")) server.SetConfig(ReadTextMap(args["--config"]));
  if (args.count("--credentials"))
    server.SetCredentials(ReadTextMap(args["--credentials"]), args["--credential-type"]);
  if (args.count("--script")) {
    for (const auto& rule : nlohmann::json::parse(ReadFile(args["--script"]))) {
      server.Script(rule.value("method", std::string("POST")),
                    rule.value("path", std::string(".*")), api::AnswerFromJson(rule),
                    rule.value("times", -1));
    }
  }
  std::cout << "listening on " << server.BaseURI() << std::endl;

  int sig = 0;
  sigwait(&stop_signals, &sig);
  if (args.count("--record")) {
    std::ofstream out(args["--record"]);
    for (const auto& r : server.Requests())
      out << api::Server::ToJson(r).dump(-1, ' ', false, api::OrderedJson::error_handler_t::replace)
          << "\n";
  }
  return 0;
}
