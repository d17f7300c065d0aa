#pragma once
// RZA_STEADY marks a function that runs while the agent polls: every second
// or every minute, for as long as the agent runs. Marked functions are laid
// out together at the start of the program's code, followed by the code
// they call that cannot carry a mark of its own (template and inline code of
// the libraries, and the file-private helpers they call); see
// cmake/steady_link.py. After the start-up trim the kernel maps code back in
// blocks of several pages around each page touched, so polling code spread
// over the whole program would keep most of it resident; laid out together
// it keeps a few hundred KB.
//
//   RZA_STEADY Sample Poller::Poll(Tick tick) { ... }
//
// Mark the definition (a declaration alone is not enough), and only what
// keeps running: a function that runs once at start-up costs resident
// memory here. The mark only chooses a section: it changes nothing in what
// the function does, and a marked function that stops running costs only
// the room it takes.
//
// Each mark names a section of its own (the counter makes it unique in its
// file): the compiler refuses one section shared by inline and ordinary
// functions of one file.

#define RZA_STEADY_SECTION_NAME(n) ".text.hot.rza_steady." #n
#define RZA_STEADY_SECTION(n) RZA_STEADY_SECTION_NAME(n)
#define RZA_STEADY [[gnu::section(RZA_STEADY_SECTION(__COUNTER__))]]
