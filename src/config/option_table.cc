/*
 * Keeps options in a name-sorted map, each pointing at a Value that parses text into a variable,
 * plus a set of the names that were assigned successfully. The typed registration methods store
 * the default into the variable first, then wrap it in a table-owned Value and pass it through Var
 * to Register, which records the default text and raises a fault on a duplicate name. Set and
 * ParseArgs both send text through the Value's own Set and mark the name only when that succeeds.
 * ParseArgs walks the arguments from left to right, taking one or two of them per option.
 */
#include "config/option_table.h"

#include <fmt/format.h>

#include "config/values.h"
#include "core/fault/fault.h"
#include "core/gofmt/gofmt.h"

namespace rza::config {

namespace {
constexpr char kNoSuchFlagText[] = "no such flag -{}";
constexpr char kBadSyntax[] = "bad flag syntax: {}";
constexpr char kNotDefined[] = "flag provided but not defined: -{}";
constexpr char kBadBool[] = "invalid boolean value {} for -{}: {}";
constexpr char kBadBoolFlag[] = "invalid boolean flag {}: {}";
constexpr char kNeedsArgument[] = "flag needs an argument: -{}";
constexpr char kBadValue[] = "invalid value {} for flag -{}: {}";
constexpr char kRedefined[] = "{} flag redefined: {}";
}  // namespace

void OptionTable::Register(Value* v, std::string_view name, std::string_view usage) {
  if (options_.find(name) != options_.end()) {
    core::fault::Raise(fmt::format(kRedefined, name_, name));
  }
  // DefValue is read from v->String() at this moment, so a typed method must have written the
  // default into its variable before it reaches here.
  Option o{std::string(name), std::string(usage), v, v->String()};
  options_.emplace(o.Name, std::move(o));
}

void OptionTable::Var(Value& v, std::string_view name, std::string_view usage) {
  Register(&v, name, usage);
}

void OptionTable::Var(std::unique_ptr<Value> v, std::string_view name, std::string_view usage) {
  // The raw pointer is registered first, then ownership moves into owned_, which keeps the object
  // alive as long as the map refers to it.
  Register(v.get(), name, usage);
  owned_.push_back(std::move(v));
}

void OptionTable::BoolVar(bool* p, std::string_view name, bool def, std::string_view usage) {
  *p = def;
  // The default already sits in *p, so this value's String() becomes the option's DefValue.
  Var(std::make_unique<BoolValue>(p), name, usage);
}

void OptionTable::IntVar(int64_t* p, std::string_view name, int64_t def, std::string_view usage) {
  *p = def;
  Var(std::make_unique<IntValue>(p), name, usage);
}

void OptionTable::Int64Var(int64_t* p, std::string_view name, int64_t def, std::string_view usage) {
  // Both take int64_t, so this is the same registration as IntVar.
  IntVar(p, name, def, usage);
}

void OptionTable::UintVar(uint64_t* p, std::string_view name, uint64_t def,
                          std::string_view usage) {
  *p = def;
  Var(std::make_unique<UintValue>(p), name, usage);
}

void OptionTable::Uint64Var(uint64_t* p, std::string_view name, uint64_t def,
                            std::string_view usage) {
  UintVar(p, name, def, usage);
}

void OptionTable::Float64Var(double* p, std::string_view name, double def, std::string_view usage) {
  *p = def;
  Var(std::make_unique<FloatValue>(p), name, usage);
}

void OptionTable::DurationVar(std::chrono::nanoseconds* p, std::string_view name,
                              std::chrono::nanoseconds def, std::string_view usage) {
  *p = def;
  Var(std::make_unique<DurationValue>(p), name, usage);
}

void OptionTable::StringVar(std::string* p, std::string_view name, std::string_view def,
                            std::string_view usage) {
  *p = std::string(def);
  Var(std::make_unique<StringValue>(p), name, usage);
}

bool* OptionTable::Bool(std::string_view name, bool def, std::string_view usage) {
  // bools_ is a deque, so later emplace_back calls never move this element and the returned
  // pointer stays valid.
  bool* p = &bools_.emplace_back();
  BoolVar(p, name, def, usage);
  return p;
}

std::string* OptionTable::String(std::string_view name, std::string_view def,
                                 std::string_view usage) {
  std::string* p = &strings_.emplace_back();
  StringVar(p, name, def, usage);
  return p;
}

const Option* OptionTable::Lookup(std::string_view name) const {
  auto it = options_.find(name);
  // std::map nodes do not move when others are inserted, so the pointer survives later
  // registrations.
  return it == options_.end() ? nullptr : &it->second;
}

core::errors::Error OptionTable::Set(std::string_view name, std::string_view value) {
  auto it = options_.find(name);
  if (it == options_.end())
    return core::errors::New(fmt::format(kNoSuchFlagText, name), kNoSuchFlag);
  // On a parse error the name is left out of set_, so a rejected text never counts as set.
  if (auto err = it->second.value->Set(value)) return err;
  set_.insert(std::string(name));
  return {};
}

void OptionTable::VisitAll(const std::function<void(const Option&)>& fn) const {
  for (const auto& [name, o] : options_) fn(o);
}

// Stops without an error at the first positional argument, and the rest are not reported back. For
// {"-v", "-n", "5", "file"} with v boolean, v becomes true, n takes "5", and parsing stops at
// "file".
core::errors::Error OptionTable::ParseArgs(const std::vector<std::string>& args) {
  using core::gofmt::Quote;
  for (size_t i = 0; i < args.size();) {
    const std::string& s = args[i];
    // A lone "-" is shorter than two characters, so it ends the options like any positional
    // argument.
    if (s.size() < 2 || s[0] != '-') break;
    size_t minuses = 1;
    if (s[1] == '-') {
      ++minuses;
      if (s.size() == 2) break;  // "--" ends the options and is consumed
    }
    std::string_view name = std::string_view(s).substr(minuses);
    // Rejects forms such as "---x", "-=x" and "--=x" before any option is looked up.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return core::errors::New(fmt::format(kBadSyntax, s));
    }
    ++i;
    bool has_value = false;
    std::string_view value;
    // The search starts at 1 because name[0] cannot be '='. "-n=5" gives name "n" and value "5",
    // and "-n=" gives an empty value that still counts as present.
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      has_value = true;
      name = name.substr(0, eq);
    }
    auto it = options_.find(name);
    if (it == options_.end()) return core::errors::New(fmt::format(kNotDefined, name));
    Value* v = it->second.value;
    // Booleans never take the next argument. With "-v false", v becomes true and parsing stops at
    // "false".
    if (v->IsBool()) {
      if (has_value) {
        if (auto err = v->Set(value)) {
          return core::errors::New(fmt::format(kBadBool, Quote(value), name, err.text()));
        }
      } else if (auto err = v->Set("true")) {
        return core::errors::New(fmt::format(kBadBoolFlag, name, err.text()));
      }
    } else {
      // The next argument is taken even if it starts with '-', so "-n -5" assigns -5.
      if (!has_value && i < args.size()) {
        value = args[i++];
        has_value = true;
      }
      if (!has_value) return core::errors::New(fmt::format(kNeedsArgument, name));
      if (auto err = v->Set(value)) {
        return core::errors::New(fmt::format(kBadValue, Quote(value), name, err.text()));
      }
    }
    // Only reached after a successful Set, and the name is copied out of the argument it points
    // into.
    set_.insert(std::string(name));
  }
  return {};
}

}  // namespace rza::config
