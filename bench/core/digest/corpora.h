#pragma once
// Statement corpora for the digester benchmark: texts that nobody here
// wrote (SQL that Debian's PostgreSQL packages ship, MariaDB's mysql-test
// files, the CQL examples in shared/corpora) and generated stress inputs.

#include <string>
#include <vector>

namespace rza::bench::digest {

struct Corpus {
  std::string name;
  std::vector<std::string> statements;
  bool postgres = false;  // pg_query's parser accepts this dialect
  std::size_t Bytes() const;
};

// Splits PostgreSQL script text on ";" outside quotes, dollar quotes and
// comments (nested block comments included).
std::vector<std::string> SplitPostgres(const std::string& text);
// Splits a mysqltest file into its SQL statements: skips mysqltest commands,
// comments and embedded perl/file blocks, and follows "delimiter" changes.
std::vector<std::string> SplitMysqlTest(const std::string& text);
// Splits CQL text on ";" outside quotes, $$ literals and comments.
std::vector<std::string> SplitCql(const std::string& text);

// The corpora whose files are present; empty ones are left out.
std::vector<Corpus> LoadCorpora(const std::string& sharedDir);
// Generated inputs, each at two or more sizes: nested subqueries, nested
// parentheses, an IN list, a long comment, an unterminated quote, and flat
// texts of 16 KiB to 8 MiB.
std::vector<Corpus> StressCorpora();

}  // namespace rza::bench::digest
