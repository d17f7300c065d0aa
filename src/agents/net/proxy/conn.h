#pragma once
// An open stream socket, closed when its owner lets go of it: the process's
// one owning descriptor type, which the HTTP transport's dialer returns too.

#include "core/os/fd.h"

namespace rza::agents::net::proxy {

using Conn = core::os::Fd;

}  // namespace rza::agents::net::proxy
