#pragma once
// The option table: registered options by name, each with a set mark, and
// the command-line grammar of Go's flag package with its error texts:
//
//   -name  --name  -name=value  -name value (not for booleans)  --  (ends the options)
//
// An option is set once a source assigned it successfully; registration
// defaults and rejected values do not count. Options are visited in
// ascending byte order of their names.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/value.h"
#include "core/errors/error.h"

namespace rza::config {

struct Option {
  std::string Name;
  std::string Usage;
  Value* value = nullptr;
  std::string DefValue;  // the value's text at registration
};

// The kind of the error for an option name the table does not know.
inline constexpr core::errors::Code kNoSuchFlag{"no such flag"};

class OptionTable {
 public:
  explicit OptionTable(std::string name = "") : name_(std::move(name)) {}
  OptionTable(const OptionTable&) = delete;
  OptionTable& operator=(const OptionTable&) = delete;

  void SetName(std::string name) { name_ = std::move(name); }
  const std::string& name() const { return name_; }

  // Typed registration: the default is stored into the variable too.
  // Registering a name twice is the fault "<table> flag redefined: <name>".
  void BoolVar(bool* p, std::string_view name, bool def, std::string_view usage);
  void IntVar(int64_t* p, std::string_view name, int64_t def, std::string_view usage);
  void Int64Var(int64_t* p, std::string_view name, int64_t def, std::string_view usage);
  void UintVar(uint64_t* p, std::string_view name, uint64_t def, std::string_view usage);
  void Uint64Var(uint64_t* p, std::string_view name, uint64_t def, std::string_view usage);
  void Float64Var(double* p, std::string_view name, double def, std::string_view usage);
  void DurationVar(std::chrono::nanoseconds* p, std::string_view name, std::chrono::nanoseconds def,
                   std::string_view usage);
  void StringVar(std::string* p, std::string_view name, std::string_view def,
                 std::string_view usage);
  // These make the variable themselves; it lives as long as the table.
  bool* Bool(std::string_view name, bool def, std::string_view usage);
  std::string* String(std::string_view name, std::string_view def, std::string_view usage);
  // Registers a value object the caller keeps alive; its current text is the default.
  void Var(Value& v, std::string_view name, std::string_view usage);
  // Registers a value object the table owns.
  void Var(std::unique_ptr<Value> v, std::string_view name, std::string_view usage);

  const Option* Lookup(std::string_view name) const;

  // Assigns a text to an option by name and marks it set; "no such flag -x"
  // (of kind kNoSuchFlag) for an unregistered name, or the value's own error.
  core::errors::Error Set(std::string_view name, std::string_view value);

  bool IsSet(std::string_view name) const { return set_.find(name) != set_.end(); }
  // The names of the set options.
  const std::set<std::string, std::less<>>& SetNames() const { return set_; }
  void SetSetNames(std::set<std::string, std::less<>> names) { set_ = std::move(names); }

  // Reads options from a command line (without the program name); stops at
  // the first argument that is not an option, or after "--".
  core::errors::Error ParseArgs(const std::vector<std::string>& args);

  // Every option in name order.
  void VisitAll(const std::function<void(const Option&)>& fn) const;

 private:
  void Register(Value* v, std::string_view name, std::string_view usage);

  std::string name_;
  std::map<std::string, Option, std::less<>> options_;
  std::set<std::string, std::less<>> set_;
  std::vector<std::unique_ptr<Value>> owned_;
  std::deque<bool> bools_;
  std::deque<std::string> strings_;
};

}  // namespace rza::config
