/*
 * Entry points of the digester: each points a PassContext at the Result's tags and comment text
 * and at the current settings, runs one Pass over the whole buffer, and takes the digest as the
 * buffer prefix the pass left. Digest and DigestWithoutStripRegexps differ only in the
 * strip-regexp switch; ExtractComments runs the latter on a private copy.
 */
#include "core/digest/digest.h"

#include "core/digest/pass.h"

namespace rza::core::digest {

namespace {
Result Run(std::span<char> query, SqlDigestFlags flags, std::span<const std::string> tagParams,
           bool useStripRegexps) {
  Result out;
  PassContext ctx;
  ctx.tagParams = tagParams;
  ctx.tags = &out.tags;
  ctx.comments = &out.comments;
  ctx.settings = &CurrentSettings();
  ctx.useStripRegexps = useStripRegexps;
  Slice q(query.data(), static_cast<std::int64_t>(query.size()));
  PassResult r = Pass(q, flags, false, ctx, 0).Run();
  out.digest = query.first(static_cast<std::size_t>(r.len));
  out.verb = std::move(r.verb);
  out.truncated = r.truncated;
  if (out.comments) out.comments->append("*/");
  return out;
}
}  // namespace

Result Digest(std::span<char> query, SqlDigestFlags flags,
              std::span<const std::string> tagParamsArr) {
  return Run(query, flags, tagParamsArr, true);
}

Result DigestWithoutStripRegexps(std::span<char> query, SqlDigestFlags flags,
                                 std::span<const std::string> tagParamsArr) {
  return Run(query, flags, tagParamsArr, false);
}

std::optional<std::string> ExtractComments(std::string_view text) {
  // Comment text is only ever collected at a "/*" of the input: a text
  // without one (most statements) needs neither the copy nor the pass.
  if (text.find("/*") == std::string_view::npos) return std::nullopt;
  std::string copy(text);
  // The digest itself is thrown away with the copy; only the collected comments are kept.
  return DigestWithoutStripRegexps(std::span<char>(copy.data(), copy.size()),
                                   kKeepComments | kDivoz)
      .comments;
}

}  // namespace rza::core::digest
