// A TCP port of 127.0.0.1 that nothing listens on now: bound to port 0,
// read back and let go (a test that needs a port refused, or one to bind
// later).
#pragma once

int freeLoopbackPort();
