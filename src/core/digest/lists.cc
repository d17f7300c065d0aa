// Parentheses and brackets: list collapsing, subqueries in IN lists, the
// INSERT early end and parenthesis depth.

#include "core/digest/pass.h"

namespace rza::core::digest {

void Pass::OpenParen(std::int64_t p) { (void)p; }
void Pass::CloseParen() {}
void Pass::Bracket(std::int64_t p) { (void)p; }

}  // namespace rza::core::digest
