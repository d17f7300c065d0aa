#pragma once

namespace rza::core::os {

// Gives back what only start-up used: the heap's free pages, and this
// process's hold on pages of code and read-only data. The kernel maps code
// in large blocks, so after start-up most of a program's code stays resident
// though only a small part runs again; once given back, a page comes back
// on its next touch, one page at a time. Pages other processes map too are
// left where they are, and nothing written is given back.
void TrimStartupMemory();

}  // namespace rza::core::os
