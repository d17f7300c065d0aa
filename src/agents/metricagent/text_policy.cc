#include "agents/metricagent/text_policy.h"

#include "agents/common/constants.h"
#include "core/digest/comment_select.h"
#include "core/digest/digest.h"

namespace rza::agents::metricagent {

namespace {
void Withhold(api_client::QuerySample& s) {
  s.Text.reset();
  s.Truncated = false;
}

bool Whitelisted(const TextPolicy& p, uint64_t query) {
  return p.SampleTextWhitelist != nullptr && p.SampleTextWhitelist->count(query) != 0;
}
}  // namespace

void ApplyTextPolicy(const TextPolicy& p, api_client::QuerySample& s) {
  if (p.DisableSamplingText && !Whitelisted(p, s.Query)) return Withhold(s);
  if (!s.Text || s.Text->empty()) return Withhold(s);
  if (*s.Text == common::SECRET_QUERY_TEXT_BYTE) return Withhold(s);
  if (!p.SampleOnlyComments) return;
  // Comments only, read in the CQL dialect and without the column-strip
  // expressions, so literal data inside CQL strings never passes as comment
  // text.
  std::optional<std::string> comments = core::digest::ExtractComments(*s.Text);
  std::optional<std::string> kept =
      core::digest::SelectComment(comments ? *comments : std::string_view(), p.CommentPattern);
  if (!kept) return Withhold(s);
  s.Text = std::move(*kept);
  s.Truncated = false;
}

}  // namespace rza::agents::metricagent
