#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wexo {

// Small, allocation-light helpers for reading the text that command-line
// tools print. They never throw and accept any bytes (truncated, garbage or
// non-UTF-8 output), so the parsers built on them cannot crash the cycle.

// The lines of text, split at line feeds, each without a trailing carriage
// return. An empty text gives no lines.
std::vector<std::string> split_lines(std::string_view text);

bool contains(std::string_view text, std::string_view part);
bool starts_with(std::string_view text, std::string_view prefix);
// ASCII lower case; other bytes unchanged.
std::string to_lower(std::string_view text);

// Reads a whole decimal number: an optional sign, digits with at most one
// decimal point (at least one digit), and an optional exponent. Surrounding
// white space is allowed. Anything else, and values that are not finite,
// give nullopt.
std::optional<double> parse_decimal(std::string_view text);

// Reads a whole number: optional blanks, an optional sign, decimal digits,
// optional blanks. Values outside long long give nullopt.
std::optional<long long> parse_whole(std::string_view text);

// The longest run of characters from `allowed` that starts at pos.
std::string_view run_of(std::string_view text, size_t pos, std::string_view allowed);

// Position just after the white space that starts at pos.
size_t skip_space(std::string_view text, size_t pos);

inline constexpr std::string_view DIGITS = "0123456789";

// The first dotted IPv4 address (four groups of digits joined by dots) that
// stands directly after an occurrence of marker; nullopt when no occurrence
// of marker is followed by one.
std::optional<std::string> ipv4_after(std::string_view text, std::string_view marker);

// x rounded to `decimals` places, to the nearest representable decimal with
// exact ties going to the even neighbour.
double round_to(double x, int decimals);

}  // namespace wexo
