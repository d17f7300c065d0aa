#include "core/digest/comment.h"

#include <string_view>

#include "core/digest/scan.h"

namespace rza::core::digest {

namespace {
void Collect(std::optional<std::string>& c, std::string_view body) {
  if (!c || c->empty()) {
    c = "/* ";
  }
  // Room for the body, a blank and the closing "*/" in one allocation: a
  // long body is then copied once.
  c->reserve(c->size() + body.size() + 3);
  c->append(body);
  if (c->empty() || !IsBlank(static_cast<unsigned char>(c->back()))) c->push_back(' ');
}

// A hit at or past end counts as none and gives -1.
std::int64_t Find(const Slice& s, std::int64_t from, std::int64_t end, char b) {
  const std::int64_t at = FindByte(s.Sub(0, end), from, b);
  return at < end ? at : -1;
}

// The name is the run of word bytes just before a sep; the value runs to the next split byte or
// end. With sep ':' and split ',' the body "app:web,db:main" yields the pairs app/web and db/main,
// subject to DigestValue and the blacklist.
void ExtractTags(Slice s, std::int64_t end, std::vector<Tag>& tags, char sep, char split,
                 SqlDigestFlags flags, const Settings& settings) {
  std::int64_t from = 2;
  while (from < end) {
    std::int64_t at = Find(s, from, end, sep);
    if (at < 0 || at == from) return;
    std::int64_t nameStart = at;
    while (nameStart > from && IsWord(s.U(nameStart - 1))) --nameStart;
    if (nameStart == at) {
      from = at + 1;
      continue;
    }
    // A doubled sep is not a tag marker; both bytes are skipped.
    if (at + 1 < s.size() && s.At(at + 1) == sep) {
      from = at + 2;
      continue;
    }
    std::int64_t valueEnd = Find(s, at + 1, end, split);
    if (valueEnd < 0) valueEnd = end;
    from = valueEnd + 1;
    if (valueEnd == at + 1) continue;
    auto name = DigestValue(s.Sub(nameStart, at), flags.Has(kCollapseTagNameIds));
    // A name or value with no kept length gives no tag; blacklisted names are dropped before the
    // value is read.
    if (!name || *name == 0) continue;
    std::string nameText(s.View(nameStart, nameStart + *name));
    if (settings.blacklistedTags.contains(nameText)) continue;
    auto value = DigestValue(s.Sub(at + 1, valueEnd), flags.Has(kCollapseTagValueIds));
    if (!value || *value == 0) continue;
    tags.push_back(Tag{std::move(nameText), std::string(s.View(at + 1, at + 1 + *value))});
  }
}
}  // namespace

CommentScan SkipDashStarComment(Slice s, std::vector<Tag>& tags, char sep, char split,
                                SqlDigestFlags flags, std::optional<std::string>& comments,
                                const Settings& settings) {
  const std::int64_t n = s.size();
  std::int64_t close = -1;
  for (std::int64_t k = FindByte(s, 2, '*'); k + 1 < n; k = FindByte(s, k + 1, '*')) {
    if (s.At(k + 1) == '/') {
      close = k;
      break;
    }
  }
  const bool keep = flags.Has(kKeepComments);
  // Unclosed: the rest of the input is the comment, all of it is consumed and no tags are read.
  if (close < 0) {
    if (keep && n > 2) Collect(comments, s.View(2, n));
    return {n, false};
  }
  const std::int64_t d = close - 2;
  if (d > 0 && keep) Collect(comments, s.View(2, close));
  if (d >= 3) {
    std::int64_t end = IsBlank(s.U(close - 1)) ? d + 1 : d + 2;
    ExtractTags(s, end, tags, sep, split, flags, settings);
  }
  std::int64_t b = 0;
  while (close + 2 + b < n && IsBlank(s.U(close + 2 + b))) ++b;
  return {d + 4 + b, b > 0};
}

}  // namespace rza::core::digest
