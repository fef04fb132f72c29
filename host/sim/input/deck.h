// A netlist's text as logical lines: comments removed, continuations joined,
// .include and .lib files read in, each line with the file and line it
// starts on. The reading follows ngspice's, so that one deck reads the same
// in both:
//
//   first line of the top file     the title
//   * ...                          a comment line (blanks before the '*' allowed)
//   ; ...                          a comment to the end of the line, anywhere
//   $ ...                          a comment when the '$' starts the line or
//                                  follows a blank or tab ("1k$x" is no comment)
//   + ...                          continues the previous line of the same file
//   .include FILE / .inc FILE      FILE's lines here (quotes optional; relative
//                                  to the including file's folder; no title)
//   .lib FILE SECTION              the lines of ".lib SECTION" ... ".endl" in FILE
//   .lib SECTION ... .endl         a section: skipped unless a .lib call reads it
//   .end                           ends the top file; ignored in included files
//   .control ... .endc             commands, kept apart (Deck::control)
#pragma once

#include <string>
#include <vector>

namespace sim {

struct DeckLine {
    std::string file; // as the including line names it, joined to its folder
    int line = 0;     // where the logical line starts in that file
    std::string text; // continuations joined with a blank, comments removed
};

struct Deck {
    std::string title;
    std::vector<DeckLine> lines;
    // The lines between .control and .endc, of every block in order.
    std::vector<DeckLine> control;
    bool has_control = false;
};

// Throws InputError naming the file and line of the cause: an unreadable top
// file (line 0), a missing included file (the .include line), an include
// loop (the line that closes it, with the chain), a missing section, a
// section without .endl, nesting deeper than kMaxIncludeDepth.
Deck ReadDeck(const std::string &path);
// The same from the top file's text; included files are read from disk,
// relative to the folder of `file`.
Deck ReadDeckText(const std::string &text, const std::string &file);

constexpr int kMaxIncludeDepth = 64;

// A logical line split into tokens: blanks and commas separate; '(', ')'
// and '=' are tokens of their own; "{...}" is one token whatever it holds,
// and so is "'...'", which is given as "{...}" (ngspice's quoted
// expression).
struct TokenLine {
    std::string file;
    int line = 0;
    std::vector<std::string> tokens;
    // The subcircuit instance the line was expanded in ("x1.x2"); empty in
    // the top-level circuit.
    std::string instance;
};

// With expression_tail (a behavioural source: "B1 a b V = v(c)*2 tc1=1m"),
// what follows the first '=' up to the instance parameters is one token
// "{...}" whatever it holds, its own braces and quotes blanked. Throws
// InputError for an unclosed '{' or '\''.
TokenLine Tokenize(const DeckLine &line, bool expression_tail = false);

// A letter or '_', then letters, digits and '_': a parameter's name.
bool IsName(const std::string &token);

// The expression a value token holds: "{2*rg}" holds "2*rg"; any other token
// is its own text.
std::string ExpressionText(const std::string &token);

} // namespace sim
