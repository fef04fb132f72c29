/*
 * Turns netlist text into a flat list of logical lines, and splits single lines into tokens.
 * ReadDeck loads the top file and hands its text to ReadDeckText, whose Reader strips comments,
 * joins continuations and walks the result in order. An include or library call recurses into the
 * other file at that point, so its lines land where the call stood, and the chain of open files
 * catches loops and excessive depth. Tokenize works on one finished line and needs nothing from
 * the Reader. Bad input ends in an InputError that carries a file and a line.
 */
#include "host/sim/input/deck.h"

#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/sim/input/input_error.h"
#include "host/sim/input/letter_case.h"

namespace sim {

namespace {

// The cast matters: isspace is undefined for a negative char, which bytes above 127 are where char
// is signed.
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// False when the path is no regular file or cannot be read: a folder or a
// device would otherwise read as empty or never end.
bool ReadFile(const std::string &path, std::string *text) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Binary keeps the bytes as they are; a '\r' before the newline is dropped later, in
    // LogicalLines.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream out;
    // For an empty file this sets the fail bit of out, as nothing was inserted. It is not tested,
    // so an empty file reads as empty text and counts as read.
    out << in.rdbuf();
    *text = out.str();
    return true;
}

// Keeps the slash, so that a name can be appended directly: "lib/a.inc" gives "lib/", and "a.inc"
// gives "", which leaves names relative to the working directory.
std::string Folder(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The same file under whichever name it is reached, for finding loops.
std::string Identity(const std::string &path) {
    char resolved[PATH_MAX];
    // realpath fails for a path that does not exist; the path itself then serves, so that Include
    // gets as far as its own message about the unreadable file.
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// ';' anywhere, and '$' at the start or after a blank or tab, start a comment.
std::string WithoutComment(const std::string &raw) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == ';') return raw.substr(0, i);
        if (raw[i] == '$' && (i == 0 || raw[i - 1] == ' ' || raw[i - 1] == '\t')) return raw.substr(0, i);
    }
    return raw;
}

// The first blank-separated word, lower case: the directive of a line.
std::string Keyword(const std::string &text) {
    // The whole word is taken, so that ".endl" is not mistaken for ".end".
    std::size_t end = 0;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    return Lower(text.substr(0, end));
}

// The words after the directive; a word may be quoted with " or ', which
// then may hold blanks.
std::vector<std::string> Arguments(const DeckLine &line) {
    std::vector<std::string> words;
    const std::string &t = line.text;
    std::size_t i = 0;
    while (i < t.size() && !IsBlank(t[i])) ++i;
    for (;;) {
        while (i < t.size() && IsBlank(t[i])) ++i;
        if (i >= t.size()) return words;
        if (t[i] == '"' || t[i] == '\'') {
            // Only the same kind of quote closes, so "it's" in double quotes is one word. An empty
            // pair of quotes gives an empty word, which Path refuses as a file name.
            const std::size_t close = t.find(t[i], i + 1);
            if (close == std::string::npos)
                throw InputError(line.file, line.line, std::string("the quote ") + t[i] + " is not closed");
            words.push_back(t.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            const std::size_t begin = i;
            while (i < t.size() && !IsBlank(t[i])) ++i;
            words.push_back(t.substr(begin, i - begin));
        }
    }
}

// Good for one deck: Read moves the result out, and an error leaves chain_ as it stood.
class Reader {
  public:
    Deck Read(const std::string &text, const std::string &file) {
        // The top file goes on the chain too, with no section, so that a file which includes it
        // again is reported as a loop.
        chain_.push_back({Identity(file), std::string(), file});
        Lines(LogicalLines(text, file, true), true);
        return std::move(deck_);
    }

  private:
    // One file (or one section of it) being read, for loops and messages.
    struct Open {
        // Identity and section together decide whether two entries are the same, so one section of
        // a library may call another section of the same file. The path in shown is for messages.
        std::string identity, section, shown;
    };

    std::vector<DeckLine> LogicalLines(const std::string &text, const std::string &file, bool titled) {
        std::vector<DeckLine> lines;
        std::istringstream in(text);
        std::string raw;
        int number = 0;
        while (std::getline(in, raw)) {
            // Counts physical lines, the title, blank lines and comments included, so that
            // messages give the number an editor shows.
            ++number;
            if (!raw.empty() && raw.back() == '\r') raw.pop_back();
            if (titled && number == 1) {
                // Taken before comments are removed: a title such as "* amplifier; rev" is kept
                // whole.
                deck_.title = raw;
                continue;
            }
            const std::string kept = WithoutComment(raw);
            std::size_t first = 0, end = kept.size();
            while (first < end && IsBlank(kept[first])) ++first;
            while (end > first && IsBlank(kept[end - 1])) --end;
            // Skipping here leaves the last logical line open, so a '+' after a comment or blank
            // line still continues the line before it.
            if (first == end || kept[first] == '*') continue;
            if (kept[first] == '+') {
                // The list holds this file's lines alone, so a '+' at the top of an included file
                // cannot continue the line that included it.
                if (lines.empty()) throw InputError(file, number, "'+' continues no line");
                std::size_t rest = first + 1;
                while (rest < end && IsBlank(kept[rest])) ++rest;
                // "r1 a b" followed by "+ 1k" becomes "r1 a b 1k" and keeps the number of its
                // first line. A '+' with nothing after it adds nothing.
                if (rest < end) lines.back().text += " " + kept.substr(rest, end - rest);
                continue;
            }
            lines.push_back({file, number, kept.substr(first, end - first)});
        }
        return lines;
    }

    // The lines of one file or section into the deck, .include and .lib
    // calls read in their place; in the top file up to its .end.
    void Lines(const std::vector<DeckLine> &lines, bool top) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const DeckLine &line = lines[i];
            const std::string keyword = Keyword(line.text);
            if (keyword == ".end") {
                // In an included file the line is dropped and reading goes on; in the top file
                // whatever follows stays unread.
                if (top) return;
            } else if (keyword == ".include" || keyword == ".inc") {
                const std::vector<std::string> args = Arguments(line);
                if (args.size() != 1) Fail(line, keyword + ": expected '" + keyword + " FILE'");
                Include(line, Path(line, args[0]), std::string());
            } else if (keyword == ".lib") {
                const std::vector<std::string> args = Arguments(line);
                if (args.size() == 2) {
                    Include(line, Path(line, args[0]), args[1]);
                } else if (args.size() == 1) {
                    // A section of this file that no call reads: skipped.
                    i = EndOfSection(lines, i);
                } else {
                    Fail(line, ".lib: expected '.lib FILE SECTION' or '.lib SECTION' ... '.endl'");
                }
            } else if (keyword == ".endl") {
                Fail(line, ".endl without '.lib SECTION'");
            } else if (keyword == ".control") {
                // Set even when the block is empty, which the control list alone could not show.
                deck_.has_control = true;
                std::size_t end = i + 1;
                while (end < lines.size() && Keyword(lines[end].text) != ".endc") ++end;
                if (end == lines.size()) Fail(line, ".control has no .endc");
                // The block's lines are copied without being interpreted, so an .include among
                // them is not read in.
                deck_.control.insert(deck_.control.end(), lines.begin() + static_cast<long>(i) + 1,
                                     lines.begin() + static_cast<long>(end));
                // The loop's own step then moves past the .endc, which would otherwise be reported
                // as having no .control.
                i = end;
            } else if (keyword == ".endc") {
                Fail(line, ".endc without .control");
            } else {
                deck_.lines.push_back(line);
            }
        }
    }

    // The index of the .endl that closes the section opened at lines[open].
    static std::size_t EndOfSection(const std::vector<DeckLine> &lines, std::size_t open) {
        for (std::size_t i = open + 1; i < lines.size(); ++i) {
            const std::string keyword = Keyword(lines[i].text);
            if (keyword == ".endl") return i;
            // Sections do not nest: a one-word .lib before the .endl means that the open section
            // was not closed. A two-word .lib is a call and may stand inside a section.
            if (keyword == ".lib" && Arguments(lines[i]).size() == 1)
                Fail(lines[i], ".lib " + Arguments(lines[i])[0] + " inside section '" + Arguments(lines[open])[0] +
                                   "', which has no .endl before it");
        }
        Fail(lines[open], "section '" + Arguments(lines[open])[0] + "' has no .endl");
    }

    static std::string Path(const DeckLine &line, const std::string &name) {
        if (name.empty()) Fail(line, "the file name is empty");
        // Relative names start from the folder of the file holding the line, not of the top file:
        // "b.inc" named in "lib/a.inc" is "lib/b.inc".
        return name[0] == '/' ? name : Folder(line.file) + name;
    }

    // The file, or with a section name the lines of that section of it.
    void Include(const DeckLine &from, const std::string &path, const std::string &section) {
        // The section is lowered, so that ".lib x TT" and ".lib x tt" compare equal in the loop
        // search below.
        const Open open{Identity(path), Lower(section), path};
        std::string names;
        // Builds the chain for the loop message: if top.cir includes a.inc and that includes
        // top.cir, it reads "top.cir -> a.inc -> top.cir".
        for (const Open &o : chain_) names += o.shown + (o.section.empty() ? "" : " (" + o.section + ")") + " -> ";
        for (const Open &o : chain_)
            if (o.identity == open.identity && o.section == open.section)
                Fail(from, "include loop: " + names + path + (section.empty() ? "" : " (" + open.section + ")"));
        // The chain counts the top file, so 64 open files are allowed and the next one is refused.
        // The loop search comes first, so that a loop is named as one rather than as deep nesting.
        if (static_cast<int>(chain_.size()) >= kMaxIncludeDepth)
            Fail(from, "includes nest deeper than " + std::to_string(kMaxIncludeDepth) + " files");
        std::string text;
        if (!ReadFile(path, &text))
            Fail(from, std::string("cannot read the ") + (section.empty() ? "included" : "library") + " file '" +
                           path + "'");
        std::vector<DeckLine> lines = LogicalLines(text, path, false);
        if (!section.empty()) lines = Section(from, lines, section, path);
        // The entry must be on the chain while Lines runs, since that may call Include again and
        // searches it. It comes off afterwards, so reading the same file twice in a row is no
        // loop.
        chain_.push_back(open);
        Lines(lines, false);
        chain_.pop_back();
    }

    // The lines between ".lib SECTION" and its ".endl".
    static std::vector<DeckLine> Section(const DeckLine &from, const std::vector<DeckLine> &lines,
                                         const std::string &section, const std::string &path) {
        // The first section of that name is used. Two-word .lib lines are calls and are passed
        // over.
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (Keyword(lines[i].text) != ".lib") continue;
            const std::vector<std::string> args = Arguments(lines[i]);
            if (args.size() != 1 || Lower(args[0]) != Lower(section)) continue;
            const std::size_t end = EndOfSection(lines, i);
            // Leaves out the .lib and .endl lines themselves; Lines would report that .endl as
            // having no section.
            return std::vector<DeckLine>(lines.begin() + static_cast<long>(i) + 1,
                                         lines.begin() + static_cast<long>(end));
        }
        Fail(from, "no section '" + section + "' in " + path);
    }

    [[noreturn]] static void Fail(const DeckLine &line, const std::string &message) {
        throw InputError(line.file, line.line, message);
    }

    Deck deck_;
    std::vector<Open> chain_;
};

} // namespace

Deck ReadDeckText(const std::string &text, const std::string &file) { return Reader().Read(text, file); }

Deck ReadDeck(const std::string &path) {
    std::string text;
    if (!ReadFile(path, &text)) throw InputError(path, 0, "cannot read the netlist");
    return ReadDeckText(text, path);
}

namespace {

// The tokens of text (which starts at column offset + 1 of the line) onto out.
void AppendTokens(const DeckLine &line, const std::string &t, std::size_t offset, std::vector<std::string> *out) {
    std::string current;
    auto flush = [&] {
        // Skipping the empty token lets separators pile up: "a, ,b" gives a and b.
        if (!current.empty()) out->push_back(current);
        current.clear();
    };
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (IsBlank(c) || c == ',') {
            flush();
        } else if (c == '(' || c == ')' || c == '=') {
            flush();
            out->emplace_back(1, c);
        } else if (c == '{' || c == '\'') {
            flush();
            std::size_t close = i + 1;
            // Only braces nest: "{a*{b}}" stays one token because the inner '{' raises depth to 2.
            // Between single quotes depth stays 1, so the next quote closes. The decrement runs
            // only on a closing character.
            for (int depth = 1; close < t.size(); ++close) {
                if (c == '{' && t[close] == '{') ++depth;
                if (t[close] == (c == '{' ? '}' : '\'') && --depth == 0) break;
            }
            if (close >= t.size())
                throw InputError(line.file, line.line,
                                 std::string("'") + c + "' at column " + std::to_string(offset + i + 1) +
                                     " is not closed by '" + (c == '{' ? '}' : '\'') + "'");
            // Both forms leave with braces, so that later readers, such as ExpressionText, need to
            // know one form.
            out->push_back("{" + t.substr(i + 1, close - i - 1) + "}");
            i = close;
        } else {
            current += c;
        }
    }
    flush();
}

// Where a behavioural source's expression ends: at the first of its
// instance parameters (tc1=, m=, ...) that starts a word, else at the end.
std::size_t ExpressionEnd(const std::string &t) {
    static const char *const kKeys[] = {"tc1", "tc2", "temp", "dtemp", "m", "reciproctc", "reciprocm"};
    for (std::size_t i = 0; i < t.size(); ++i) {
        // A key counts only at the start of a word, so the m in "2*m" does not end the expression.
        if (i > 0 && !IsBlank(t[i - 1])) continue;
        for (const char *key : kKeys) {
            const std::size_t n = std::char_traits<char>::length(key);
            if (Lower(t.substr(i, n)) != key) continue;
            std::size_t j = i + n;
            while (j < t.size() && IsBlank(t[j])) ++j;
            // "m=2" is an instance parameter, but "m == 2" is a comparison and stays in the
            // expression. Requiring the '=' also keeps "m" from matching the start of "max(".
            if (j < t.size() && t[j] == '=' && (j + 1 == t.size() || t[j + 1] != '=')) return i;
        }
    }
    return t.size();
}

} // namespace

TokenLine Tokenize(const DeckLine &line, bool expression_tail) {
    TokenLine out;
    out.file = line.file;
    out.line = line.line;
    const std::string &t = line.text;
    // Without an '=' the line is split in the ordinary way, even when an expression tail was asked
    // for.
    const std::size_t equals = expression_tail ? t.find('=') : std::string::npos;
    if (equals == std::string::npos) {
        AppendTokens(line, t, 0, &out.tokens);
        return out;
    }
    // For "B1 a b V = v(c)*2 tc1=1m" this gives B1, a, b, V and =. The expression then adds
    // {v(c)*2}, and the last call adds tc1, = and 1m.
    AppendTokens(line, t.substr(0, equals + 1), 0, &out.tokens);
    const std::string rest = t.substr(equals + 1);
    const std::size_t end = ExpressionEnd(rest);
    // Braces and quotes in the expression only mark where .params stand,
    // as ngspice reads a B line: "{a+b}*2" is a + b*2.
    std::string expression = rest.substr(0, end);
    for (char &c : expression)
        if (c == '{' || c == '}' || c == '\'') c = ' ';
    std::size_t first = 0, last = expression.size();
    while (first < last && IsBlank(expression[first])) ++first;
    while (last > first && IsBlank(expression[last - 1])) --last;
    // An expression of nothing but blanks adds no token, so the caller sees none after the '='.
    if (first < last) out.tokens.push_back("{" + expression.substr(first, last - first) + "}");
    // The offset makes the column of an unclosed brace count from the start of the whole line
    // rather than of this tail.
    AppendTokens(line, rest.substr(end), equals + 1 + end, &out.tokens);
    return out;
}

bool IsName(const std::string &t) {
    if (t.empty() || !(std::isalpha(static_cast<unsigned char>(t[0])) || t[0] == '_')) return false;
    for (char c : t)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

std::string ExpressionText(const std::string &token) {
    // The size test comes first because front and back need a non-empty string. "{}" gives empty
    // text.
    if (token.size() >= 2 && token.front() == '{' && token.back() == '}') return token.substr(1, token.size() - 2);
    return token;
}

} // namespace sim
