// Keyword tracking after each word: stopwords, subqueries, and the regions
// (tables, conditions, column lists) that the finishing steps replace.

#include "core/digest/pass.h"

namespace rza::core::digest {

void Pass::WordRules(std::int64_t s) {
  (void)s;
  firstWord_ = false;
}

void Pass::QuotedTableName(std::int64_t from) { (void)from; }

}  // namespace rza::core::digest
