#pragma once

#include <string>

#include "env.h"

namespace wexo {

// Checks on values that reach operating-system commands. They never fail;
// they only answer true or false.

// Not empty, at most 253 characters, only word characters (letters and digits
// of any script, '_'), '.', '-', ':', '[' and ']'.
bool _is_safe_host(const std::string& value);

// Not empty, at most 253 characters, only word characters, '.' and '-': a
// time server name that can go into a configuration line as it is.
bool _is_safe_ntp_server(const std::string& value);

// An http or https URL (scheme in any letter case) with a non-empty network
// location and none of the characters ; & | ` $ < > ( ) \ ' " !
bool _is_safe_url(const std::string& value);

// 1 to 15 ASCII letters, digits, '-', '_' or '.'.
bool _is_safe_iface(const std::string& value);

// True when /etc/os-release names ubuntu or debian anywhere (any letter case);
// false when the file cannot be read.
bool _is_ubuntu(const Env& env);

}  // namespace wexo
