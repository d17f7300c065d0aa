// The query agent's comment policy: a query text is replaced by (part of) the
// comment text that the digester collected from it.

#include "agents/queryagent/queryagent.h"
#include "core/digest/comment_select.h"

namespace rza::agents::queryagent {

void ApplyCommentsToSample(std::string& text, std::string_view comments) {
  if (!SampleOnlyComments || text.empty()) return;
  std::optional<std::string> kept = core::digest::SelectComment(comments, CommentPattern.get());
  if (kept) {
    text = std::move(*kept);
  } else {
    text.clear();
  }
}

}  // namespace rza::agents::queryagent
