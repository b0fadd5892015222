#pragma once

#include <signal.h>
#include <spawn.h>

namespace wexo {

// Spawn attributes for a child that starts clean: no blocked signals, and
// SIGPIPE and SIGCHLD back at their defaults whatever this process set for
// them. extra_flags adds POSIX_SPAWN_SETPGROUP, POSIX_SPAWN_SETSID and the
// like. The caller destroys the attributes.
inline void init_clean_spawn_attributes(posix_spawnattr_t* attr, short extra_flags) {
  posix_spawnattr_init(attr);
  sigset_t no_signals, default_signals;
  sigemptyset(&no_signals);
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  sigaddset(&default_signals, SIGCHLD);
  posix_spawnattr_setsigmask(attr, &no_signals);
  posix_spawnattr_setsigdefault(attr, &default_signals);
  posix_spawnattr_setflags(attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags));
}

}  // namespace wexo
