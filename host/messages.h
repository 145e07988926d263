// How zuv's messages show what the user typed: each value as one word that
// cannot drive the terminal, and the names nearest to a mistyped one. The
// command line and the page's settings use the same words.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// `text` as a message shows it: as it is when it reads as one plain word;
// in single quotes when it holds a space or a character the shell treats
// specially; as $'...' with escapes (\e, \n, \t, \xHH, \u0085) when it holds
// a control character or bytes that are not UTF-8. Either form, pasted into
// a shell, gives back the same bytes, and no message can move the cursor,
// retitle the terminal or break its line.
std::string as_typed(std::string_view text);

// A whole line with every control character (but none of the rest) shown as
// its escape: what zuv writes about text it did not quote itself.
std::string visible(std::string_view line);

// The number of single-character edits that turn `a` into `b`, without
// regard to case.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The names nearest to a mistyped one: a letter or two away, or (from three
// letters on) the start or a part of a longer name, without regard to case;
// all that are equally near, in the order given; empty when none is near.
std::vector<std::string> nearest_names(std::string_view typed, std::span<const std::string> names);

// A count as a reader writes it: "24,963".
std::string in_thousands(std::uint64_t n);

// "1 frame", "24,963 frames": a count with its noun.
std::string count_of(std::uint64_t n, std::string_view one, std::string_view many);

// "a", "a or b", "a, b or c" (with `last` "and": "a, b and c").
std::string listed(std::span<const std::string> names, std::string_view last = "or");

// "did you mean a or b?"
std::string did_you_mean(std::span<const std::string> names);

// What to say of `typed`, which is none of `names` (the choices of a `what`,
// such as "CPU" or "VGA card"): "unknown CPU; did you mean 386sx-16?" when a
// name is near, else "unknown CPU; the choices are native, 386sx-16, ... and
// 486dx2-66".
std::string unknown_name(std::string_view typed, std::string_view what, std::span<const std::string> names);

}  // namespace host
