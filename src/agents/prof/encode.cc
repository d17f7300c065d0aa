/*
 * Turns a Profile into gzip-compressed profile.proto bytes. Encoder::Encode reads the executable,
 * file-backed mappings from /proc/self/maps. When they differ from the last call, it starts a
 * fresh symbol cache and symbolizer. It then runs a Builder that writes the samples and, while
 * doing so, assigns ids to strings, locations and functions. Those tables are written after the
 * samples. Symbol lookups are remembered per address in the Encoder's State across calls.
 */
#include "agents/prof/encode.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <tuple>
#include <unordered_map>

#include "agents/prof/pb.h"
#include "api-client/gzip.h"
#include "core/fault/symbolizer.h"

namespace rza::agents::prof {

namespace {

// Field numbers of profile.proto.
namespace field {
// These numbers must match the schema exactly; a wrong number would put a value into another field
// for every reader.
enum Profile {
  kSampleType = 1,
  kSample = 2,
  kMapping = 3,
  kLocation = 4,
  kFunction = 5,
  kStringTable = 6,
  kTimeNanos = 9,
  kDurationNanos = 10,
  kPeriodType = 11,
  kPeriod = 12,
};
enum ValueType { kType = 1, kUnit = 2 };
enum Sample { kLocationId = 1, kValue = 2 };
enum Mapping {
  kMappingId = 1,
  kMemoryStart = 2,
  kMemoryLimit = 3,
  kFileOffset = 4,
  kFilename = 5,
  kHasFunctions = 7,
  kHasFilenames = 8,
  kHasLineNumbers = 9,
};
enum Location { kLocId = 1, kMappingRef = 2, kAddress = 3, kLine = 4 };
enum Line { kFunctionId = 1, kLineNo = 2 };
enum Function { kFuncId = 1, kName = 2, kSystemName = 3, kFuncFile = 4 };
}  // namespace field

// Equality is what Encode uses to notice that modules were loaded or unloaded.
struct Mapping {
  uint64_t start = 0, limit = 0, offset = 0;
  std::string file;
  bool operator==(const Mapping&) const = default;
};

// The executable, file-backed mappings of this process, by address.
std::vector<Mapping> ReadMappings() {
  std::vector<Mapping> out;
  std::ifstream in("/proc/self/maps");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string range, perms, offset, dev, inode, path;
    // A line with fewer than five fields is skipped.
    if (!(ls >> range >> perms >> offset >> dev >> inode)) continue;
    // The path can contain spaces, so the rest of the line is taken after the leading white space.
    std::getline(ls >> std::ws, path);
    // Only executable mappings with a file path are kept; anonymous ones and names such as
    // "[vdso]" are skipped.
    if (perms.size() < 3 || perms[2] != 'x' || path.empty() || path[0] == '[') continue;
    auto dash = range.find('-');
    if (dash == std::string::npos) continue;
    Mapping m;
    try {
      // stoull throws on text that is not hexadecimal, and the line is then skipped.
      m.start = std::stoull(range.substr(0, dash), nullptr, 16);
      m.limit = std::stoull(range.substr(dash + 1), nullptr, 16);
      m.offset = std::stoull(offset, nullptr, 16);
    } catch (const std::exception&) {
      continue;
    }
    m.file = std::move(path);
    out.push_back(std::move(m));
  }
  // Sorting by start address is what lets MappingOf search with upper_bound.
  std::sort(out.begin(), out.end(),
            [](const Mapping& a, const Mapping& b) { return a.start < b.start; });
  return out;
}

using Lookup = std::function<const std::optional<core::fault::Symbol>&(uintptr_t)>;

class Builder {
 public:
  Builder(const Profile& p, const std::vector<Mapping>& mappings, Lookup lookup)
      : p_(p), mappings_(mappings), lookup_(std::move(lookup)) {
    // The empty string is put in first so that it gets index 0.
    Str("");
  }

  std::string Build() {
    pb::Writer out;
    for (const auto& vt : p_.sample_types) out.Message(field::kSampleType, Value(vt));
    // SampleMsg fills locations_, functions_ and strings_, so the samples must be written before
    // those tables.
    for (const auto& s : p_.samples) out.Message(field::kSample, SampleMsg(s));
    for (size_t i = 0; i < mappings_.size(); ++i) out.Message(field::kMapping, MappingMsg(i));
    for (const auto& m : locations_) out.Message(field::kLocation, m);
    for (const auto& f : functions_) out.Message(field::kFunction, f);
    // The period type is built here only to put its two texts in the table before the table is
    // written; the message itself is written later.
    const pb::Writer period_type = Value(p_.period_type);
    // Every text is in the table now.
    for (const auto& s : strings_) out.Bytes(field::kStringTable, s);
    out.Int(field::kTimeNanos, p_.time_nanos);
    out.Int(field::kDurationNanos, p_.duration_nanos);
    out.Message(field::kPeriodType, period_type);
    out.Int(field::kPeriod, p_.period);
    return out.Take();
  }

 private:
  int64_t Str(const std::string& s) {
    // Each new string gets the current table size as its id, so ids are dense from 0; a repeated
    // string gets its old id.
    auto [it, fresh] = string_ids_.try_emplace(s, static_cast<int64_t>(strings_.size()));
    if (fresh) strings_.push_back(s);
    return it->second;
  }

  pb::Writer Value(const ValueType& vt) {
    pb::Writer w;
    w.Int(field::kType, Str(vt.type));
    w.Int(field::kUnit, Str(vt.unit));
    return w;
  }

  pb::Writer SampleMsg(const Sample& s) {
    std::vector<uint64_t> ids;
    ids.reserve(s.stack.size());
    for (uintptr_t ret : s.stack) ids.push_back(LocationId(ret));
    pb::Writer w;
    w.Packed<uint64_t>(field::kLocationId, ids);
    w.Packed<int64_t>(field::kValue, s.values);
    return w;
  }

  pb::Writer MappingMsg(size_t i) {
    const Mapping& m = mappings_[i];
    pb::Writer w;
    // Mapping ids are the index plus one, the same numbering that MappingOf returns.
    w.Uint(field::kMappingId, i + 1);
    w.Uint(field::kMemoryStart, m.start);
    w.Uint(field::kMemoryLimit, m.limit);
    w.Uint(field::kFileOffset, m.offset);
    w.Int(field::kFilename, Str(m.file));
    w.Bool(field::kHasFunctions, true);
    w.Bool(field::kHasFilenames, true);
    w.Bool(field::kHasLineNumbers, true);
    return w;
  }

  // 1-based index of the mapping holding `addr`, 0 when none does.
  uint64_t MappingOf(uintptr_t addr) const {
    // Example: with mappings [0x1000,0x2000) and [0x5000,0x6000), address 0x1800 steps back to the
    // first and gives 1. Address 0x3000 also steps back to the first but lies past its limit, so
    // it gives 0.
    auto it = std::upper_bound(mappings_.begin(), mappings_.end(), addr,
                               [](uintptr_t a, const Mapping& m) { return a < m.start; });
    if (it == mappings_.begin()) return 0;
    --it;
    return addr < it->limit ? static_cast<uint64_t>(it - mappings_.begin()) + 1 : 0;
  }

  // One location per distinct address. Addresses are return addresses: the
  // call instruction, which the location stands for, lies just before.
  uint64_t LocationId(uintptr_t ret) {
    // Ids start at 1 and grow with each new return address; a repeated address costs no further
    // lookup.
    auto [it, fresh] = location_ids_.try_emplace(ret, locations_.size() + 1);
    if (!fresh) return it->second;
    // One is subtracted so that the symbol and line are those of the call rather than of the
    // instruction after it.
    const uintptr_t addr = ret - 1;
    pb::Writer w;
    w.Uint(field::kLocId, it->second);
    w.Uint(field::kMappingRef, MappingOf(addr));
    w.Uint(field::kAddress, addr);
    // An address with no symbol still gets a location, just without a line.
    if (const auto& sym = lookup_(addr)) {
      pb::Writer line;
      line.Uint(field::kFunctionId, FunctionId(*sym));
      line.Int(field::kLineNo, sym->line);
      w.Message(field::kLine, line);
    }
    locations_.push_back(std::move(w));
    return it->second;
  }

  uint64_t FunctionId(const core::fault::Symbol& s) {
    // Two symbols share a function id only when name, system name and file all match.
    auto key = std::make_tuple(s.function, s.system_name, s.file);
    auto [it, fresh] = function_ids_.try_emplace(std::move(key), functions_.size() + 1);
    if (!fresh) return it->second;
    pb::Writer w;
    w.Uint(field::kFuncId, it->second);
    w.Int(field::kName, Str(s.function));
    w.Int(field::kSystemName, Str(s.system_name));
    w.Int(field::kFuncFile, Str(s.file));
    functions_.push_back(std::move(w));
    return it->second;
  }

  const Profile& p_;
  const std::vector<Mapping>& mappings_;
  Lookup lookup_;
  std::vector<std::string> strings_;
  std::unordered_map<std::string, int64_t> string_ids_;
  std::vector<pb::Writer> locations_;
  std::unordered_map<uintptr_t, uint64_t> location_ids_;
  std::vector<pb::Writer> functions_;
  std::map<std::tuple<std::string, std::string, std::string>, uint64_t> function_ids_;
};

}  // namespace

struct Encoder::State {
  std::vector<Mapping> mappings;
  std::unique_ptr<core::fault::Symbolizer> symbolizer;
  std::unordered_map<uintptr_t, std::optional<core::fault::Symbol>> symbols;
};

Encoder::Encoder() : s_(std::make_unique<State>()) {}
Encoder::~Encoder() = default;

core::errors::Result<std::string> Encoder::Encode(const Profile& p) {
  std::vector<Mapping> mappings = ReadMappings();
  // A missing symbolizer, as on the first call, also forces the reset.
  if (mappings != s_->mappings || !s_->symbolizer) {
    // A module came or went: what was looked up may be stale.
    s_->mappings = std::move(mappings);
    s_->symbols.clear();
    s_->symbolizer = std::make_unique<core::fault::Symbolizer>();
  }
  // The returned reference points into an unordered_map entry, which stays valid when later
  // inserts rehash. The lambda uses this only while b lives.
  Builder b(p, s_->mappings, [this](uintptr_t addr) -> const std::optional<core::fault::Symbol>& {
    auto [it, fresh] = s_->symbols.try_emplace(addr);
    if (fresh) it->second = s_->symbolizer->Lookup(addr);
    return it->second;
  });
  return api_client::Gzip(b.Build(), -1);
}

// A fresh Encoder is made on each call, so no cached symbol is reused.
core::errors::Result<std::string> Encode(const Profile& p) { return Encoder().Encode(p); }

}  // namespace rza::agents::prof
