#pragma once
// RZA_STEADY marks a function that runs while the agent polls: every second
// or every minute, for as long as the agent runs. Marked functions are laid
// out together at the start of the program's code, followed by the code
// they call that carries no mark (template and inline code of the
// libraries, and file-private helpers); see cmake/steady_link.py. After the
// start-up trim a page of code comes back when it is next run, so polling
// code spread over the whole program would bring back a page for every few
// functions; laid out together it brings back only the pages it fills.
//
//   RZA_STEADY Sample Poller::Poll(Tick tick) { ... }
//
// Mark the definition (a declaration alone is not enough), and only what
// keeps running: a function that runs once at start-up costs resident
// memory here. The mark changes nothing in what the function does.
//
// Which functions it works on: every kind the compiler emits code for,
// ordinary functions, members, inline functions and every instantiation of a
// marked template member alike, because the mark is the compiler's own "hot"
// attribute, which places the function in a section named .text.hot.<its
// symbol> (and lets the compiler spend a little more code on its speed); the
// compiler's clones of a marked function carry it too. That placement needs
// the compiler's function reordering, which GCC does when it optimises for
// speed (-O2 and up) and, given -freorder-functions (cmake/rza.cmake sets
// it), at -O1; at -O0 and -Os nothing is laid out, and the link says so.
// ([[gnu::section]] would not do: GCC drops it on template instantiations.)
//
// A marked function is never inlined: copied into an unmarked caller it
// would run from there, outside the layout. Code that a marked function
// reaches only through a virtual call or a std::function cannot be followed
// by the link: mark it too.

#define RZA_STEADY [[gnu::hot, gnu::noinline]]
